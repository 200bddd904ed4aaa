// The toolkit context: ImGui's context, its configuration, and the per-frame exchange with the
// shell.
#include "gui/ui/context.hpp"

#include <algorithm>
#include <cmath>

namespace zembrix::gui::ui {
namespace {

ImVec4 to_vec4(Color c) {
    return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
}

// ImGui's own widgets that the layer still uses (text fields, combo lists, scroll bars,
// tooltips) take their colours from its style, so the visuals are mirrored there.
void install_into_style(const Visuals& v, ImGuiStyle& style) {
    style.WindowRounding = v.window_rounding;
    style.PopupRounding = v.menu_rounding;
    style.ChildRounding = 0;
    style.FrameRounding = v.widgets.inactive.rounding;
    style.GrabRounding = v.widgets.inactive.rounding;
    style.ScrollbarRounding = 6;
    style.WindowBorderSize = 1;
    style.PopupBorderSize = 1;
    style.FrameBorderSize = 0;
    style.ChildBorderSize = 0;
    style.ItemSpacing = kItemSpacing;
    style.ItemInnerSpacing = kItemSpacing;
    style.FramePadding = kButtonPadding;
    style.WindowPadding = {8, 8};
    style.ScrollbarSize = 10;
    style.WindowMinSize = {1, 1};

    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = to_vec4(v.text_color());
    c[ImGuiCol_TextDisabled] = to_vec4(v.weak_text_color());
    c[ImGuiCol_WindowBg] = to_vec4(v.window_fill);
    c[ImGuiCol_ChildBg] = to_vec4(Color::transparent());
    c[ImGuiCol_PopupBg] = to_vec4(v.window_fill);
    c[ImGuiCol_Border] = to_vec4(v.window_stroke.color);
    c[ImGuiCol_BorderShadow] = to_vec4(Color::transparent());
    c[ImGuiCol_FrameBg] = to_vec4(v.extreme_bg_color);
    c[ImGuiCol_FrameBgHovered] = to_vec4(v.extreme_bg_color);
    c[ImGuiCol_FrameBgActive] = to_vec4(v.extreme_bg_color);
    c[ImGuiCol_TitleBg] = to_vec4(v.faint_bg_color);
    c[ImGuiCol_TitleBgActive] = to_vec4(v.faint_bg_color);
    c[ImGuiCol_TitleBgCollapsed] = to_vec4(v.faint_bg_color);
    c[ImGuiCol_ScrollbarBg] = to_vec4(Color::transparent());
    c[ImGuiCol_ScrollbarGrab] = to_vec4(v.widgets.inactive.weak_bg_fill);
    c[ImGuiCol_ScrollbarGrabHovered] = to_vec4(v.widgets.hovered.weak_bg_fill);
    c[ImGuiCol_ScrollbarGrabActive] = to_vec4(v.widgets.active.weak_bg_fill);
    c[ImGuiCol_CheckMark] = to_vec4(v.text_color());
    c[ImGuiCol_Button] = to_vec4(v.widgets.inactive.weak_bg_fill);
    c[ImGuiCol_ButtonHovered] = to_vec4(v.widgets.hovered.weak_bg_fill);
    c[ImGuiCol_ButtonActive] = to_vec4(v.widgets.active.weak_bg_fill);
    c[ImGuiCol_Header] = to_vec4(v.selection.bg_fill);
    c[ImGuiCol_HeaderHovered] = to_vec4(v.widgets.hovered.weak_bg_fill);
    c[ImGuiCol_HeaderActive] = to_vec4(v.widgets.active.weak_bg_fill);
    c[ImGuiCol_Separator] = to_vec4(v.widgets.noninteractive.bg_stroke.color);
    // Selected text keeps the light ink of the dark palette legible over the accent's tint.
    c[ImGuiCol_TextSelectedBg] = to_vec4(v.selection.bg_fill.with_alpha(v.dark_mode ? 90 : 140));
    // The keyboard focus ring in the ink of button captions: it stands out on either palette.
    c[ImGuiCol_NavHighlight] = to_vec4(v.widgets.inactive.fg_stroke.color);
    c[ImGuiCol_TableRowBg] = to_vec4(Color::transparent());
    c[ImGuiCol_TableRowBgAlt] = to_vec4(v.faint_bg_color);
}

// Whether `key` is held, as the shell reported it for the frame about to begin.
bool key_down(const ImGuiIO& io, ImGuiKey key) {
    const int code = io.KeyMap[key];
    return code >= 0 && code < IM_ARRAYSIZE(io.KeysDown) && io.KeysDown[code];
}

// Held now and up in the last frame (read before ImGui::NewFrame counts the new frame).
bool key_pressed(const ImGuiIO& io, ImGuiKey key) {
    return key_down(io, key) && io.KeysDownDuration[io.KeyMap[key]] < 0;
}

}  // namespace

Context::Context() : font_definitions_(FontDefinitions::toolkit_defaults()) {
    imgui_ = ImGui::CreateContext();
    ImGuiIO& io = imgui_->IO;
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.UserData = this;
    // Nothing on screen animates by itself, so an idle window draws no frames.
    io.ConfigInputTextCursorBlink = false;
    io.ConfigWindowsMoveFromTitleBarOnly = true;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Each key at its own index until a shell maps the keyboard's codes.
    for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
    set_visuals(Visuals::dark());
    visuals_installs_ = 0;
}

Context::~Context() {
    if (font_builder_.joinable()) font_builder_.join();
    ImGui::DestroyContext(imgui_);
}

void Context::set_fonts(FontDefinitions definitions) {
    // While the builder runs, font_definitions_ holds what it builds.
    if (font_builder_.joinable() && definitions == font_definitions_) return;
    if (font_builder_.joinable()) font_builder_.join();
    font_definitions_ = std::move(definitions);
    fonts_dirty_ = true;
}

void Context::prebuild_fonts(FontDefinitions definitions) {
    if (font_builder_.joinable()) font_builder_.join();
    font_definitions_ = std::move(definitions);
    fonts_dirty_ = false;
    fonts_rebuilt_ = true;
    // Only the atlas is touched, and nothing else reads it until update_fonts joins.
    font_builder_ = std::thread([this] {
        ImFontAtlas& atlas = *imgui_->IO.Fonts;
        fonts_.build(atlas, font_definitions_);
        // The renderer uploads the atlas as RGBA; converting it here (ImGui keeps the result)
        // takes that from the first frame too.
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
    });
}

bool Context::take_fonts_rebuilt() {
    return std::exchange(fonts_rebuilt_, false);
}

void Context::add_dropped_files(std::vector<std::filesystem::path> files) {
    for (auto& file : files) pending_drops_.push_back(std::move(file));
}

void Context::update_fonts() {
    // A running builder builds the current definitions, which prebuild_fonts left clean.
    if (font_builder_.joinable()) {
        font_builder_.join();
    } else if (fonts_dirty_) {
        ImGui::SetCurrentContext(imgui_);
        fonts_.build(*imgui_->IO.Fonts, font_definitions_);
        fonts_dirty_ = false;
        fonts_rebuilt_ = true;
    } else {
        return;
    }
    imgui_->IO.FontDefault =
        fonts_.find(FontFamily::Proportional, text_style_size(TextStyle::Body));
}

void Context::begin_frame(ImVec2 display_size, double now_seconds) {
    ImGui::SetCurrentContext(imgui_);
    update_fonts();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = {std::max(display_size.x, 1.0f), std::max(display_size.y, 1.0f)};
    const double delta = last_frame_ < 0 ? 1.0 / 60.0 : now_seconds - last_frame_;
    io.DeltaTime = static_cast<float>(std::max(delta, 1e-4));
    last_frame_ = now_seconds;

    record_.widgets.clear();
    repaint_ = false;
    dropped_files_ = std::exchange(pending_drops_, {});
    panel_space_ = screen_rect();

    // ImGui lets Return only start editing a text field; here it presses the focused widget
    // as Space does, which also opens a combo box and picks from its list.
    if (key_down(io, ImGuiKey_Enter) || key_down(io, ImGuiKey_KeyPadEnter))
        io.NavInputs[ImGuiNavInput_Activate] = 1.0f;
    keys_leaving_a_field();
    tab_key();
    drawn_last_frame_ = std::exchange(drawn_this_frame_, {});

    ImGui::NewFrame();
    // One borderless window under everything holds the panels; dialogs and popups are windows
    // of their own above it.
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("##zembrix-root", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar(2);
}

void Context::end_frame() {
    ImGui::End();
    ImGui::Render();
    if (escape_key_ >= 0) imgui_->IO.KeyMap[ImGuiKey_Escape] = std::exchange(escape_key_, -1);
    if (tab_key_ >= 0) imgui_->IO.KeyMap[ImGuiKey_Tab] = std::exchange(tab_key_, -1);
    // What ImGui reports as WantTextInput at the next frame's start, known already now.
    text_input_wanted_ = imgui_->WantTextInputNextFrame == 1;
    // Never in the middle of a frame: the fonts it drew with stay valid until it is rendered.
    if (fonts_.settle_missing(font_definitions_)) {
        fonts_dirty_ = true;
        repaint_ = true;
    }
}

// Before ImGui reads this frame's keys. Escape ends the editing of a field and keeps what was
// typed: ImGui would put back the text the field had before, so neither the field nor the
// navigation sees this Escape, and the field ends its editing itself once it has taken this
// frame's typing (Ui::text_edit), keeping the keyboard focus as after Return. An arrow that can
// no longer move a single-line field's caret (a fresh press, not a repeat: holding the key to
// reach the end stops there) ends the editing here, and ImGui then moves the focus with it as
// from any widget.
void Context::keys_leaving_a_field() {
    ImGuiContext& g = *imgui_;
    ImGuiIO& io = g.IO;
    const bool escape = key_pressed(io, ImGuiKey_Escape);
    escaped_from_ = escape ? (g.ActiveId != 0 ? g.ActiveId : g.NavId) : 0;
    // The Escape that ended an editing stays hidden until it is let go: held into the next
    // frame, ImGui's navigation would take it for a fresh press and drop the focus.
    hiding_escape_ = hiding_escape_ && !escape && key_down(io, ImGuiKey_Escape);
    const ImGuiInputTextState& field = g.InputTextState;
    const bool editing = g.ActiveId != 0 && field.ID == g.ActiveId;
    if (escape && editing) hiding_escape_ = true;
    if (hiding_escape_) escape_key_ = std::exchange(io.KeyMap[ImGuiKey_Escape], -1);
    if (!editing || escape) return;
    // Text typed in the same frame moves the caret first.
    if ((field.Flags & ImGuiInputTextFlags_Multiline) != 0 || field.HasSelection() ||
        !io.InputQueueCharacters.empty())
        return;
    const bool at_start = field.GetCursorPos() == 0;
    const bool at_end = field.GetCursorPos() == field.CurLenW;
    if ((key_pressed(io, ImGuiKey_LeftArrow) && at_start) ||
        (key_pressed(io, ImGuiKey_RightArrow) && at_end))
        ImGui::ClearActiveID();
}

bool Context::enter_focus_scope(std::string_view name) {
    if (focus_request_ != name) return false;
    focus_open_ = true;
    return true;
}

void Context::leave_focus_scope() {
    if (!focus_open_) return;  // taken, or never asked: a request made inside since stands
    focus_open_ = false;
    focus_request_.reset();
}

bool Context::take_focus() {
    if (!focus_open_) return false;
    leave_focus_scope();
    return true;
}

bool Context::appears(ImGuiID id) {
    drawn_this_frame_.push_back(id);
    return std::find(drawn_last_frame_.begin(), drawn_last_frame_.end(), id) ==
           drawn_last_frame_.end();
}

ImRect Context::screen_rect() const {
    const ImGuiIO& io = imgui_->IO;
    return ImRect(0, 0, io.DisplaySize.x, io.DisplaySize.y);
}

void Context::set_visuals(const Visuals& visuals) {
    visuals_ = visuals;
    ++visuals_installs_;
    install_into_style(visuals_, imgui_->Style);
}

std::optional<TextureHandle> Context::load_texture(const std::string& name,
                                                   const ColorImage& image) {
    if (texture_loader_ == nullptr || image.width <= 0 || image.height <= 0) return std::nullopt;
    ImTextureID id = texture_loader_->load(name, image);
    if (id == nullptr) return std::nullopt;
    return TextureHandle{id,
                         ImVec2(static_cast<float>(image.width), static_cast<float>(image.height))};
}

ImVec2 Context::memory(ImGuiID id) const {
    const auto it = memory_.find(id);
    return it == memory_.end() ? ImVec2(0, 0) : it->second;
}

void Context::remember(ImGuiID id, ImVec2 value) {
    ImVec2& slot = memory_[id];
    if (std::abs(slot.x - value.x) > 0.5f || std::abs(slot.y - value.y) > 0.5f) {
        slot = value;
        repaint_ = true;
    }
}

}  // namespace zembrix::gui::ui
