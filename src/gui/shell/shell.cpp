// The GTK window around ImGui: a GtkGLArea renders each frame through ImGui's OpenGL 3
// backend; frames are drawn on input, window and job events, and continuously only while a
// frame asks for it.
#include "gui/shell/shell.hpp"

#include <backends/imgui_impl_opengl3.h>
#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <utility>

#include "gui/shell/gl_warmup.hpp"
#include "gui/shell/input.hpp"
#include "platform/browser.hpp"
#include "platform/file_dialogs.hpp"
#include "platform/gtk/color_scheme.hpp"
#include "platform/gtk/uri_list.hpp"

namespace zembrix::gui::shell {
namespace {

// Frames after an input event, so that ImGui settles hover and press states.
constexpr int kFramesAfterInput = 2;

// Why GTK found no display. It reports an unset and an empty DISPLAY alike, as a display
// without a name.
std::string no_display_text() {
    // Called only after gtk_init_check fails, and reads DISPLAY itself to tell an unset variable
    // from an empty one. For example, DISPLAY=":1" gives "cannot open display: :1".
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr) return "no display is set (DISPLAY is not set)";
    if (*display == '\0') return "no display is set (DISPLAY is empty)";
    return "cannot open display: " + std::string(display);
}

ui::SystemTheme to_system_theme(platform::ColorScheme scheme) {
    switch (scheme) {
        case platform::ColorScheme::Light:
            return ui::SystemTheme::Light;
        case platform::ColorScheme::Dark:
            return ui::SystemTheme::Dark;
        case platform::ColorScheme::Unknown:
            break;
    }
    return ui::SystemTheme::Unknown;
}

// Each load creates a new texture and uploads the image as 8-bit RGBA with linear filtering and
// clamped edges, leaving it bound. It makes GL calls, so the loader is set only between realize
// and unrealize, while the area's context exists. The texture name is carried in ImTextureID
// through intptr_t.
class GlTextures final : public ui::TextureLoader {
  public:
    ImTextureID load(const std::string&, const ui::ColorImage& image) override {
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, image.rgba.data());
        return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(texture));
    }
};

// Workers wake the window from their own threads; the wake reaches the shell on the main
// thread, and only while it exists.
struct WakeTarget {
    // Set by the first wake and cleared when the idle callback runs, so any number of wakes in
    // between schedule a single callback.
    std::atomic<bool> pending{false};
    // Cleared in ~Shell; a callback queued earlier keeps the WakeTarget alive through its
    // shared_ptr and then finds null.
    class Shell* shell = nullptr;  // main thread only
};

class Shell {
  public:
    Shell(const WindowOptions& options, AppCreator creator)
        : options_(options), creator_(std::move(creator)), wake_(std::make_shared<WakeTarget>()) {
        wake_->shell = this;
        // The frame log is opened for appending only when the variable is non-empty; if opening
        // fails, frame_log_ stays null and nothing is logged.
        if (const char* log = std::getenv("ZEMBRIX_GUI_FRAME_LOG"); log && *log)
            frame_log_ = std::fopen(log, "a");
    }
    ~Shell() {
        // Cleared first, so that a wake already queued on the main loop no longer reaches this
        // object.
        wake_->shell = nullptr;
        if (frame_log_ != nullptr) std::fclose(frame_log_);
        if (im_ != nullptr) g_object_unref(im_);
    }
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    Result<> run();
    void request_frame() {
        // Does nothing once the window is destroyed (area_ null) or closing has begun.
        if (area_ != nullptr && !closing_) gtk_gl_area_queue_render(GTK_GL_AREA(area_));
    }

  private:
    void build_window();
    void input_happened() {
        // Sets the count rather than adding to it: a burst of events still leaves two frames after
        // the last one.
        extra_frames_ = kFramesAfterInput;
        request_frame();
    }
    void frame();
    void after_frame();
    void follow_text_input();
    void log_frame(int width, int height);
    void fail(std::string cause);
    void run_dialogs();

    static void on_realize(GtkGLArea*, gpointer);
    static void on_unrealize(GtkGLArea*, gpointer);
    static gboolean on_render(GtkGLArea*, GdkGLContext*, gpointer);
    static void on_after_paint(GdkFrameClock*, gpointer);
    static gboolean on_motion(GtkWidget*, GdkEventMotion*, gpointer);
    static gboolean on_button(GtkWidget*, GdkEventButton*, gpointer);
    static gboolean on_scroll(GtkWidget*, GdkEventScroll*, gpointer);
    static gboolean on_crossing(GtkWidget*, GdkEventCrossing*, gpointer);
    static gboolean on_key(GtkWidget*, GdkEventKey*, gpointer);
    static gboolean on_focus(GtkWidget*, GdkEventFocus*, gpointer);
    static void on_commit(GtkIMContext*, gchar*, gpointer);
    static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer);
    static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer);
    static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint,
                             guint, gpointer);
    static void on_destroy(GtkWidget*, gpointer);

    ImGuiIO& io() { return ctx_.imgui()->IO; }

    WindowOptions options_;
    AppCreator creator_;
    ui::Context ctx_;
    std::unique_ptr<App> app_;
    std::optional<std::string> failure_;
    GtkWidget* window_ = nullptr;
    GtkWidget* area_ = nullptr;
    GtkIMContext* im_ = nullptr;
    InputAdapter input_;
    GlDriverWarmup gl_warmup_;
    platform::ColorSchemeWatcher colors_;
    GlTextures textures_;
    bool renderer_ready_ = false;
    bool device_objects_ = false;
    bool closing_ = false;
    bool loop_running_ = false;
    bool has_focus_ = false;
    bool editing_ = false;  // a text field is being edited: keys go to the input method first
    int extra_frames_ = 0;
    ImGuiMouseCursor cursor_shown_ = ImGuiMouseCursor_COUNT;
    gint64 started_us_ = g_get_monotonic_time();
    std::deque<ui::DialogRequest> dialogs_;
    bool dialog_open_ = false;
    std::shared_ptr<WakeTarget> wake_;
    std::FILE* frame_log_ = nullptr;
    bool atlas_uploaded_ = false;
    GdkFrameClock* clock_ = nullptr;  // while the area is realized and frames are logged
    gulong after_paint_ = 0;
    bool unshown_frame_ = false;  // a logged frame not yet known to be on the screen
    bool idle_ = false;           // the last frame asked for no other
    gint64 fonts_us_ = 0;         // building and uploading the atlas last time
};

Result<> Shell::run() {
    // Fonts are built before GTK starts; building them needs no display.
    if (options_.fonts) ctx_.prebuild_fonts(*options_.fonts);
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(Error(no_display_text()));
    // Started right after GTK has a display, so the driver loads while the window is built;
    // on_realize waits for it.
    gl_warmup_.start();
    input_.set_up(io(), gdk_display_get_default());
    ctx_.set_system_theme(to_system_theme(colors_.start(
        [this](platform::ColorScheme scheme) {
            ctx_.set_system_theme(to_system_theme(scheme));
            request_frame();
        },
        true)));
    // Callable from any thread. Only the wake that flips pending schedules an idle callback. A
    // heap copy of the shared_ptr rides along, and GLib's destroy notify deletes it once the
    // callback has run.
    ctx_.set_waker([wake = wake_] {
        if (wake->pending.exchange(true)) return;
        auto* held = new std::shared_ptr<WakeTarget>(wake);
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto& target = *static_cast<std::shared_ptr<WakeTarget>*>(data);
                // Cleared before the frame is asked for, so a wake arriving from here on schedules
                // a new callback instead of being lost.
                target->pending = false;
                if (target->shell != nullptr) target->shell->request_frame();
                return G_SOURCE_REMOVE;
            },
            held, [](gpointer data) { delete static_cast<std::shared_ptr<WakeTarget>*>(data); });
    });

    build_window();
    gtk_widget_show_all(window_);
    // Showing the window realizes the area, and a failure there is already in failure_; the main
    // loop is then never entered.
    if (!failure_) {
        gtk_widget_grab_focus(area_);
        loop_running_ = true;
        gtk_main();
        loop_running_ = false;
    }
    // The app goes before the window is destroyed here.
    app_.reset();
    if (window_ != nullptr) gtk_widget_destroy(window_);
    // Let GTK finish the window's teardown before the context it drew with goes.
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    if (failure_) return std::unexpected(Error(*failure_));
    return {};
}

void Shell::build_window() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
    if (options_.icon) {
        const ui::ColorImage& icon = *options_.icon;
        // The pixbuf only views the icon's bytes, with no destroy function and a row stride of
        // width * 4. The copy gives the window pixels of its own.
        GdkPixbuf* view =
            gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                     icon.height, icon.width * 4, nullptr, nullptr);
        GdkPixbuf* copy = gdk_pixbuf_copy(view);
        gtk_window_set_icon(GTK_WINDOW(window_), copy);
        g_object_unref(copy);
        g_object_unref(view);
    }
    g_signal_connect(window_, "destroy", G_CALLBACK(&Shell::on_destroy), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(&Shell::on_key), this);
    g_signal_connect(window_, "key-release-event", G_CALLBACK(&Shell::on_key), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(&Shell::on_focus), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(&Shell::on_focus), this);

    area_ = gtk_gl_area_new();
    // A 3.2 core context matches the "#version 150" shaders that on_realize asks ImGui's renderer
    // for.
    gtk_gl_area_set_required_version(GTK_GL_AREA(area_), 3, 2);
    gtk_gl_area_set_has_alpha(GTK_GL_AREA(area_), FALSE);
    // The area's size request is the window's minimum inner size.
    gtk_widget_set_size_request(area_, options_.min_width, options_.min_height);
    // Needed for gtk_widget_grab_focus in run() and on_button.
    gtk_widget_set_can_focus(area_, TRUE);
    gtk_widget_add_events(area_, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                     GDK_BUTTON_RELEASE_MASK | GDK_SCROLL_MASK |
                                     GDK_SMOOTH_SCROLL_MASK | GDK_ENTER_NOTIFY_MASK |
                                     GDK_LEAVE_NOTIFY_MASK | GDK_KEY_PRESS_MASK |
                                     GDK_KEY_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK);
    g_signal_connect(area_, "realize", G_CALLBACK(&Shell::on_realize), this);
    g_signal_connect(area_, "unrealize", G_CALLBACK(&Shell::on_unrealize), this);
    g_signal_connect(area_, "render", G_CALLBACK(&Shell::on_render), this);
    g_signal_connect(area_, "motion-notify-event", G_CALLBACK(&Shell::on_motion), this);
    g_signal_connect(area_, "button-press-event", G_CALLBACK(&Shell::on_button), this);
    g_signal_connect(area_, "button-release-event", G_CALLBACK(&Shell::on_button), this);
    g_signal_connect(area_, "scroll-event", G_CALLBACK(&Shell::on_scroll), this);
    g_signal_connect(area_, "enter-notify-event", G_CALLBACK(&Shell::on_crossing), this);
    g_signal_connect(area_, "leave-notify-event", G_CALLBACK(&Shell::on_crossing), this);

    static GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    // Only "text/uri-list" with the copy action is accepted; GTK_DEST_DEFAULT_ALL lets GTK handle
    // the motion status, the highlight and the drop request.
    gtk_drag_dest_set(area_, GTK_DEST_DEFAULT_ALL, targets, 1, GDK_ACTION_COPY);
    g_signal_connect(area_, "drag-motion", G_CALLBACK(&Shell::on_drag_motion), this);
    g_signal_connect(area_, "drag-leave", G_CALLBACK(&Shell::on_drag_leave), this);
    g_signal_connect(area_, "drag-data-received", G_CALLBACK(&Shell::on_drag_data), this);

    // The multicontext follows the input method the user has chosen; its composed text arrives
    // through "commit".
    im_ = gtk_im_multicontext_new();
    g_signal_connect(im_, "commit", G_CALLBACK(&Shell::on_commit), this);
    gtk_container_add(GTK_CONTAINER(window_), area_);
}

void Shell::fail(std::string cause) {
    // The first cause wins. When no loop runs yet, run() finds failure_ after showing the window
    // instead.
    if (!failure_) failure_ = std::move(cause);
    closing_ = true;
    if (loop_running_) gtk_main_quit();
}

void Shell::on_realize(GtkGLArea* area, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    // The context is made current before the warm-up is finished and before any GL call. finish()
    // may block until the warm-up thread has loaded the driver.
    gtk_gl_area_make_current(area);
    self->gl_warmup_.finish();
    // Set when GTK could not create the context, for example when 3.2 is unavailable.
    if (GError* error = gtk_gl_area_get_error(area)) {
        self->fail(error->message);
        return;
    }
    if (!ImGui_ImplOpenGL3_Init("#version 150")) {
        self->fail("the OpenGL 3 renderer could not be set up");
        return;
    }
    // Set only after the renderer is set up, so on_render and on_unrealize never touch a renderer
    // that failed.
    self->renderer_ready_ = true;
    // Gives the input method the area's window to work in.
    gtk_im_context_set_client_window(self->im_, gtk_widget_get_window(GTK_WIDGET(area)));
    self->ctx_.set_texture_loader(&self->textures_);
    ImGui::SetCurrentContext(self->ctx_.imgui());
    // The app is created with the texture loader already set and the context current, so its
    // creator can upload images.
    self->app_ = self->creator_(self->ctx_);
    // The after-paint handler is connected only when frames are logged.
    if (self->frame_log_ != nullptr) {
        self->clock_ = gtk_widget_get_frame_clock(GTK_WIDGET(area));
        if (self->clock_ != nullptr)
            self->after_paint_ = g_signal_connect(self->clock_, "after-paint",
                                                  G_CALLBACK(&Shell::on_after_paint), self);
    }
}

void Shell::on_unrealize(GtkGLArea* area, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    gtk_im_context_set_client_window(self->im_, nullptr);
    // Disconnected whether or not the renderer started, since realize may connect it after
    // failing.
    if (self->after_paint_ != 0) g_signal_handler_disconnect(self->clock_, self->after_paint_);
    self->after_paint_ = 0;
    self->clock_ = nullptr;
    if (!self->renderer_ready_) return;
    gtk_gl_area_make_current(area);
    ImGui::SetCurrentContext(self->ctx_.imgui());
    // Shutdown deletes GL objects, so both the GL and the ImGui contexts must be current; the
    // loader is unset because no context remains for it.
    ImGui_ImplOpenGL3_Shutdown();
    self->renderer_ready_ = false;
    self->ctx_.set_texture_loader(nullptr);
}

gboolean Shell::on_render(GtkGLArea*, GdkGLContext*, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    // Before the app exists or once closing has begun, nothing is drawn, but the signal is still
    // reported handled.
    if (self->app_ && self->renderer_ready_ && !self->closing_) self->frame();
    return TRUE;
}

void Shell::frame() {
    ImGui::SetCurrentContext(ctx_.imgui());
    const int scale = gtk_widget_get_scale_factor(area_);
    const int width = gtk_widget_get_allocated_width(area_);
    const int height = gtk_widget_get_allocated_height(area_);
    // The atlas grows between frames (new characters seen); the texture follows it here, on
    // the GL context's thread.
    const gint64 fonts_started = g_get_monotonic_time();
    ctx_.update_fonts();
    const bool fonts_rebuilt = ctx_.take_fonts_rebuilt();
    // The first NewFrame creates the device objects, fonts texture included, so only a rebuild
    // after that needs the texture replaced by hand.
    if (fonts_rebuilt && device_objects_) {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    ImGui_ImplOpenGL3_NewFrame();
    // The atlas was uploaded on the first frame or on a rebuild. Its CPU pixels are freed only
    // then, and fonts_us_ measures the update through NewFrame.
    const bool uploaded = fonts_rebuilt || !device_objects_;
    device_objects_ = true;
    if (uploaded) {
        // The texture holds the pixels now; the next build makes them anew.
        io().Fonts->ClearTexData();
        fonts_us_ = g_get_monotonic_time() - fonts_started;
        atlas_uploaded_ = true;
    }
    // Sizes are in logical pixels and the viewport is in device pixels: 800x600 at scale 2 gives a
    // 1600x1200 viewport.
    io().DisplayFramebufferScale = ImVec2(static_cast<float>(scale), static_cast<float>(scale));
    // Seconds since the shell was constructed.
    const double now = static_cast<double>(g_get_monotonic_time() - started_us_) / 1e6;
    ctx_.begin_frame(ImVec2(static_cast<float>(width), static_cast<float>(height)), now);
    app_->update(ctx_);
    ctx_.end_frame();

    const ui::Color clear = ctx_.visuals().panel_fill;
    glViewport(0, 0, width * scale, height * scale);
    // panel_fill holds 0–255 channels, mapped to GL's 0–1 with alpha fixed at 1.
    glClearColor(clear.r / 255.0f, clear.g / 255.0f, clear.b / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    if (frame_log_ != nullptr) log_frame(width, height);
    after_frame();
}

// For tests and benchmarks: when each frame was drawn, and what it drew where.
void Shell::log_frame(int width, int height) {
    // Indexed by the integer value of each widget record's kind.
    static constexpr const char* kKinds[] = {"label",     "button",   "selectable", "text-edit",
                                             "combo-box", "progress", "image",      "separator",
                                             "frame",     "tooltip",  "custom"};
    std::fprintf(frame_log_, "frame %.6f %dx%d\n",
                 static_cast<double>(g_get_monotonic_time()) / 1e6, width, height);
    // An "atlas" line appears only for the first logged frame after an upload, with the atlas
    // size, the glyph count over all fonts and the build time in milliseconds.
    if (std::exchange(atlas_uploaded_, false)) {
        const ImFontAtlas& atlas = *io().Fonts;
        int glyphs = 0;
        for (const ImFont* font : atlas.Fonts) glyphs += font->Glyphs.Size;
        std::fprintf(frame_log_, "atlas %dx%d %d glyphs %.1f ms\n", atlas.TexWidth, atlas.TexHeight,
                     glyphs, static_cast<double>(fonts_us_) / 1e3);
    }
    for (const ui::WidgetRecord& w : ctx_.record().widgets) {
        std::string text;
        // Line feeds are escaped as \n so that each widget stays on one tab-separated line.
        for (const char c : w.text) text += c == '\n' ? std::string("\\n") : std::string(1, c);
        std::fprintf(frame_log_, "\t%s\t%.0f %.0f %.0f %.0f\t%s%s%s\t%s\t%s\n",
                     kKinds[static_cast<int>(w.kind)], w.rect.Min.x, w.rect.Min.y, w.rect.Max.x,
                     w.rect.Max.y, w.enabled ? "enabled" : "disabled",
                     w.selected ? ",selected" : "", w.focused ? ",focused" : "", w.name.c_str(),
                     text.c_str());
    }
    // A reader may look while a frame is half written: it takes only frames that ended.
    std::fputs("end\n", frame_log_);
    std::fflush(frame_log_);
    // Marks the frame for on_after_paint's "shown" line.
    unshown_frame_ = true;
}

// A frame is logged as it is drawn, before GTK has put it in the window; a screenshot waits for
// this line: the frame swapped onto the window and the display server done with it (a round
// trip), and whether the window then waits for events (`idle`) or draws again on its own.
void Shell::on_after_paint(GdkFrameClock*, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    // Writes at most one "shown" line per logged frame; paints without a new frame write nothing.
    if (!std::exchange(self->unshown_frame_, false) || self->frame_log_ == nullptr) return;
    gdk_display_sync(gdk_display_get_default());
    std::fprintf(self->frame_log_, "shown %.6f%s\n",
                 static_cast<double>(g_get_monotonic_time()) / 1e6, self->idle_ ? " idle" : "");
    std::fflush(self->frame_log_);
}

void Shell::after_frame() {
    // Changes held back for this frame are applied now, and count as fresh input for two more
    // frames.
    if (input_.frame_done(io())) input_happened();  // input that waited for this frame
    // Runs after the frame, so the input method follows what this frame decided about editing.
    follow_text_input();
    apply_cursor(gtk_widget_get_window(area_), ImGui::GetMouseCursor(), cursor_shown_);
    for (const ui::UrlRequest& request : ctx_.take_opened_urls()) {
        auto opened = platform::open_in_browser(request.url);
        // A URL that opened, or a request without a failure callback, needs nothing more.
        if (opened || !request.on_failure) continue;
        request.on_failure(opened.error());
        input_happened();  // a frame shows what the failure changed
    }
    for (ui::DialogRequest& request : ctx_.take_dialogs()) dialogs_.push_back(std::move(request));
    // One idle callback runs every queued dialog; dialog_open_ keeps a second one from being
    // scheduled while it runs.
    if (!dialogs_.empty() && !dialog_open_) {
        // Dialogs block in a loop of their own, so they never run inside a frame.
        g_idle_add(
            [](gpointer data) -> gboolean {
                static_cast<Shell*>(data)->run_dialogs();
                return G_SOURCE_REMOVE;
            },
            this);
        dialog_open_ = true;
    }
    idle_ = false;
    // closing_ stops further frames at once. The window is destroyed from an idle callback,
    // outside the render signal.
    if (ctx_.close_requested()) {
        closing_ = true;
        g_idle_add(
            [](gpointer data) -> gboolean {
                auto* self = static_cast<Shell*>(data);
                if (self->window_ != nullptr) gtk_widget_destroy(self->window_);
                return G_SOURCE_REMOVE;
            },
            this);
        return;
    }
    // Asked from inside a frame, GTK draws again at the frame clock's next cycle: at most the
    // display's rate.
    if (ctx_.repaint_requested()) {
        request_frame();
    } else if (extra_frames_ > 0) {
        --extra_frames_;
        request_frame();
    } else {
        idle_ = true;
    }
}

void Shell::run_dialogs() {
    platform::FileDialogs& dialogs = platform::native_file_dialogs();
    // Each dialog blocks until answered. Requests added meanwhile join the deque and are run in
    // this same loop.
    while (!dialogs_.empty() && !closing_) {
        ui::DialogRequest request = std::move(dialogs_.front());
        dialogs_.pop_front();
        std::optional<std::filesystem::path> chosen;
        switch (request.kind) {
            case ui::DialogRequest::Kind::OpenFile:
                chosen = dialogs.open_file(request.filter, {});
                break;
            case ui::DialogRequest::Kind::PickFolder:
                chosen = dialogs.pick_folder({});
                break;
            case ui::DialogRequest::Kind::SaveFile:
                chosen = dialogs.save_file(request.filter.value_or(platform::DialogFilter{}),
                                           request.default_name, {});
                break;
        }
        // Once closing has begun, the answer is not delivered.
        if (closing_) break;
        if (request.on_result) request.on_result(std::move(chosen));
        input_happened();
    }
    // Cleared only when the deque is empty, so the next frame's requests schedule a new run.
    dialog_open_ = false;
}

gboolean Shell::on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    self->input_.pointer_moved(self->io(), event->x, event->y);
    self->input_happened();
    return TRUE;
}

gboolean Shell::on_button(GtkWidget* widget, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    // Double and triple clicks also arrive as single presses; ImGui counts clicks itself.
    if (event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS) return TRUE;
    if (event->type == GDK_BUTTON_PRESS) gtk_widget_grab_focus(widget);
    // The position is updated before the button, so the trail has the press made where the pointer
    // was.
    self->input_.pointer_moved(self->io(), event->x, event->y);
    self->input_.button(self->io(), event->button, event->type == GDK_BUTTON_PRESS);
    self->input_happened();
    return TRUE;
}

gboolean Shell::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    self->input_.scroll(self->io(), *event);
    self->input_happened();
    return TRUE;
}

gboolean Shell::on_crossing(GtkWidget*, GdkEventCrossing* event, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    // Leaving sets the pointer off the window; entering moves it to the entry point.
    if (event->type == GDK_LEAVE_NOTIFY)
        self->input_.pointer_left(self->io());
    else
        self->input_.pointer_moved(self->io(), event->x, event->y);
    self->input_happened();
    // FALSE lets the crossing continue to other handlers.
    return FALSE;
}

// The input method would take Space and every printable key as text, so it sees keys only
// while a field is being edited; otherwise they reach the toolkit as keys.
gboolean Shell::on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    // The lambda runs only when routing offers the key to the input method. Returning TRUE keeps
    // GTK from handling any key itself.
    self->input_.key(self->io(), *event, self->editing_,
                     [&] { return gtk_im_context_filter_keypress(self->im_, event) != FALSE; });
    self->input_happened();
    return TRUE;
}

// The input method has the focus while the window has it and a field is being edited; a
// sequence left half-typed (a dead key) is dropped when the editing ends.
void Shell::follow_text_input() {
    const bool editing = ctx_.text_input_wanted();
    if (editing == editing_) return;
    editing_ = editing;
    if (editing) {
        // If the window lacks focus, on_focus gives it to the input method when focus returns.
        if (has_focus_) gtk_im_context_focus_in(im_);
    } else {
        // The reset comes before focus_out, so a half-typed sequence is dropped rather than
        // committed later.
        gtk_im_context_reset(im_);
        gtk_im_context_focus_out(im_);
    }
}

gboolean Shell::on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    const bool focused = event->in != 0;
    self->has_focus_ = focused;
    // The input method gets focus back only while a field is being edited.
    if (focused && self->editing_)
        gtk_im_context_focus_in(self->im_);
    else if (!focused)
        gtk_im_context_focus_out(self->im_);
    self->input_.focus(self->io(), focused);
    self->input_happened();
    // FALSE leaves GTK's own focus handling in place.
    return FALSE;
}

void Shell::on_commit(GtkIMContext*, gchar* text, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    self->input_.text(self->io(), text);
    self->input_happened();
}

gboolean Shell::on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint,
                               gpointer data) {
    auto* self = static_cast<Shell*>(data);
    // A null target list makes GTK compare against the area's own list, so this is whether the
    // drag offers a uri-list. Only a change is passed on and drawn.
    const bool files = gtk_drag_dest_find_target(widget, context, nullptr) != GDK_NONE;
    if (files != self->ctx_.files_hovering()) {
        self->ctx_.set_files_hovering(files);
        self->input_happened();
    }
    return FALSE;
}

void Shell::on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    self->ctx_.set_files_hovering(false);
    // The pointer is marked off the window until the next motion event.
    self->input_.pointer_left(self->io());
    self->input_happened();
}

void Shell::on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* selection,
                         guint, guint, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    self->ctx_.set_files_hovering(false);
    if (selection != nullptr) {
        gint length = 0;
        const guchar* bytes = gtk_selection_data_get_data_with_length(selection, &length);
        // An empty or missing selection adds no files, but a frame still draws the cleared hover
        // state.
        if (bytes != nullptr && length > 0) {
            self->ctx_.add_dropped_files(platform::local_paths_from_uri_list(std::string_view(
                reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length))));
        }
    }
    self->input_happened();
}

void Shell::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    // GTK is destroying the widgets, so the pointers are cleared: run() then skips its own destroy
    // and request_frame does nothing.
    self->window_ = nullptr;
    self->area_ = nullptr;
    self->closing_ = true;
    if (self->loop_running_) gtk_main_quit();
}

}  // namespace

Result<> run(const WindowOptions& options, AppCreator creator) {
    // The shell lives on this stack for the whole run; a pending wake may outlive it only through
    // its WakeTarget.
    Shell shell(options, std::move(creator));
    return shell.run();
}

}  // namespace zembrix::gui::shell
