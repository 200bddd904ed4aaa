// The toolkit context: one ImGui context with its fonts and visuals, what the shell reports
// for the frame (display size, system theme, hovered and dropped files), and what the frame
// asks of the shell afterwards (repaint, close, links, dialogs). Pages reach the desktop only
// through it, so they run the same with the real window and headless in tests.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "gui/ui/fonts.hpp"
#include "gui/ui/record.hpp"
#include "gui/ui/style.hpp"
#include "platform/file_dialogs.hpp"

namespace zembrix::gui::ui {

enum class SystemTheme : std::uint8_t { Unknown, Light, Dark };

struct TextureHandle {
    ImTextureID id = nullptr;
    ImVec2 size{0, 0};
};

// Unmultiplied 8-bit RGBA rows.
struct ColorImage {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;
};

// Creates textures on the renderer; the shell provides one, tests a fake.
class TextureLoader {
  public:
    virtual ~TextureLoader() = default;
    // Linear filtering both ways, clamped to the edge, no mipmaps.
    virtual ImTextureID load(const std::string& name, const ColorImage& image) = 0;
};

// A native file dialog the frame asked for; the shell runs it after the frame and hands the
// answer (nothing when cancelled) to `on_result` on the main thread.
struct DialogRequest {
    enum class Kind : std::uint8_t { OpenFile, PickFolder, SaveFile } kind = Kind::OpenFile;
    std::optional<platform::DialogFilter> filter;
    std::string default_name;
    std::function<void(std::optional<std::filesystem::path>)> on_result;
};

// A web page the frame asked to open, and who hears when it could not be.
struct UrlRequest {
    std::string url;
    std::function<void(const Error&)> on_failure;
};

class Context {
  public:
    Context();
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    ImGuiContext* imgui() const { return imgui_; }

    // Fonts: new definitions take effect when the next frame begins.
    void set_fonts(FontDefinitions definitions);
    // Starts building the atlas for `definitions` on a thread of its own, so that it is ready
    // when set_fonts later asks for the same (the shell overlaps it with making the window).
    void prebuild_fonts(FontDefinitions definitions);
    ImFont* font(FontFamily family, float size) const { return fonts_.find(family, size); }
    // True once after the atlas was rebuilt: the renderer must upload it again.
    bool take_fonts_rebuilt();
    // Every text drawn goes through here with the font that draws it: characters the atlas
    // lacks and a face has are added before the next frame, which is asked for.
    void note_text(const ImFont* font, std::string_view text) { fonts_.note_missing(font, text); }

    // Builds the font atlas when the definitions changed (also done by begin_frame).
    void update_fonts();

    // Frames. Between the two calls the application draws.
    void begin_frame(ImVec2 display_size, double now_seconds);
    void end_frame();
    ImRect screen_rect() const;

    // Visuals, installed as a whole.
    void set_visuals(const Visuals& visuals);
    const Visuals& visuals() const { return visuals_; }
    int visuals_installs() const { return visuals_installs_; }

    // The desktop's light or dark preference as last reported.
    SystemTheme system_theme() const { return system_theme_; }
    void set_system_theme(SystemTheme theme) { system_theme_ = theme; }

    // Whether files are being dragged over the window, and the files dropped on it since the
    // last frame (in the order the desktop gave them).
    bool files_hovering() const { return files_hovering_; }
    void set_files_hovering(bool hovering) { files_hovering_ = hovering; }
    const std::vector<std::filesystem::path>& dropped_files() const { return dropped_files_; }
    void add_dropped_files(std::vector<std::filesystem::path> files);

    // What the frame asks of the shell.
    void request_repaint() { repaint_ = true; }
    bool repaint_requested() const { return repaint_; }
    void send_close() { close_ = true; }
    bool close_requested() const { return close_; }
    // The shell opens `url` in the default browser after the frame; a failure is handed to
    // `on_failure` on the main thread.
    void open_url(std::string url, std::function<void(const Error&)> on_failure) {
        opened_urls_.push_back({std::move(url), std::move(on_failure)});
    }
    // Whether the last frame left a text field being edited: keys should then reach it through
    // the input method (as typed text).
    bool text_input_wanted() const { return text_input_wanted_; }
    std::vector<UrlRequest> take_opened_urls() { return std::exchange(opened_urls_, {}); }
    void request_dialog(DialogRequest request) { dialogs_.push_back(std::move(request)); }
    std::vector<DialogRequest> take_dialogs() { return std::exchange(dialogs_, {}); }

    // Keyboard focus moved from code: the first widget that can take it inside the next
    // Ui::focus_scope named `scope` (in this frame or a later one) gets it, its ring shown.
    void request_focus(std::string scope) { focus_request_ = std::move(scope); }
    // For Ui: entering the scope `name` (true when the focus was asked for it) and leaving it,
    // which ends the request; and the next widget taking the focus asked for (true once).
    bool enter_focus_scope(std::string_view name);
    void leave_focus_scope();
    bool take_focus();

    // Tab and Shift+Tab move the keyboard focus through every widget that can take it, in the
    // order they are drawn (reading order), within the window that holds the focus; ImGui's
    // own tabbing, which knows only text fields and selects their text, never sees the key.
    // For Ui: a widget that can take the focus now (`window` is its top-level window), and
    // whether it is the one a Tab of this frame moves the focus to (true once).
    void add_tab_stop(ImGuiID id, const ImGuiWindow* window) { tab_stops_.push_back({id, window}); }
    bool take_tab_focus(ImGuiID id);
    ImGuiID tab_target() const { return tab_target_; }

    // The widget that had the keyboard focus when Escape was pressed in this frame, or 0.
    ImGuiID escaped_from() const { return escaped_from_; }
    // For a widget that asks every frame it is drawn: true when it was not drawn in the last
    // frame (it appears now).
    bool appears(ImGuiID id);

    // Wakes the shell from any thread (a job's report arrived).
    void set_waker(std::function<void()> waker) { waker_ = std::move(waker); }
    const std::function<void()>& waker() const { return waker_; }

    // Textures on the renderer; absent without a loader.
    void set_texture_loader(TextureLoader* loader) { texture_loader_ = loader; }
    std::optional<TextureHandle> load_texture(const std::string& name, const ColorImage& image);

    // Sizes remembered from the previous frame for layout; a change asks for one more frame so
    // that what is shown settles.
    ImVec2 memory(ImGuiID id) const;
    void remember(ImGuiID id, ImVec2 value);

    // What the panels have not taken yet of this frame's screen.
    ImRect& panel_space() { return panel_space_; }

    // What this frame drew, for tests and diagnostics.
    FrameRecord& record() { return record_; }
    const FrameRecord& record() const { return record_; }

  private:
    struct TabStop {
        ImGuiID id;
        const ImGuiWindow* window;
    };

    void keys_leaving_a_field();
    void tab_key();

    ImGuiContext* imgui_ = nullptr;
    FontDefinitions font_definitions_;
    Fonts fonts_;
    bool fonts_dirty_ = true;
    std::thread font_builder_;
    bool fonts_rebuilt_ = false;
    Visuals visuals_;
    int visuals_installs_ = 0;
    SystemTheme system_theme_ = SystemTheme::Unknown;
    bool files_hovering_ = false;
    std::vector<std::filesystem::path> dropped_files_;
    std::vector<std::filesystem::path> pending_drops_;
    bool repaint_ = false;
    bool close_ = false;
    bool text_input_wanted_ = false;
    std::vector<UrlRequest> opened_urls_;
    std::vector<DialogRequest> dialogs_;
    std::function<void()> waker_;
    TextureLoader* texture_loader_ = nullptr;
    std::unordered_map<ImGuiID, ImVec2> memory_;
    double last_frame_ = -1;
    std::optional<std::string> focus_request_;
    bool focus_open_ = false;  // inside the scope the focus was asked for, not yet taken
    ImGuiID escaped_from_ = 0;
    int escape_key_ = -1;                  // its mapping while a frame hides Escape from ImGui
    bool hiding_escape_ = false;           // from the press that ended an editing until its release
    std::vector<TabStop> tab_stops_;       // this frame's, in the order drawn
    std::vector<TabStop> last_tab_stops_;  // the last frame's, which a Tab moves along
    ImGuiID tab_target_ = 0;
    int tab_key_ = -1;       // its mapping while a frame hides Tab from ImGui
    int postponed_tab_ = 0;  // a Tab (+1) or Shift+Tab (-1) held over for the frame after
    std::vector<ImGuiID> drawn_last_frame_;
    std::vector<ImGuiID> drawn_this_frame_;
    FrameRecord record_;
    ImRect panel_space_;
};

}  // namespace zembrix::gui::ui
