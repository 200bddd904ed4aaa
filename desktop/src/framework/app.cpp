// The application on GTK 3 and WebKitGTK: window, web view, bridge, exit.
#include "framework/app.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "framework/asset_scheme.hpp"
#include "framework/bridge.hpp"
#include "framework/color_scheme.hpp"
#include "framework/drag_drop.hpp"
#include "framework/main_thread.hpp"
#include "framework/page_channel.hpp"
#include "framework/web_data.hpp"

namespace zembrix::desktop::framework {
namespace {

// These flags are atomic because request_exit may be called from any thread, while run reads them
// on the main thread after the loop.
std::atomic<bool> g_exit_requested{false};
std::atomic<int> g_exit_code{0};

[[noreturn]] void end_process(int code) {
    // std::_Exit runs no atexit handlers and need not flush streams, so every open output stream
    // is flushed here first.
    std::fflush(nullptr);
    // Worker threads may still be running: no destructors of statics behind their backs.
    std::_Exit(code);
}

// The exit holds of running work; the main thread waits for the last one at the end.
class ExitHolds : public std::enable_shared_from_this<ExitHolds> {
  public:
    // Each hold raises the count under the lock and returns a token that lowers it again when the
    // token is destroyed; this relies on ExitHolds being owned by a shared_ptr, as Application
    // creates it with make_shared.
    ExitHold take() {
        {
            std::lock_guard lock(mutex_);
            ++count_;
        }
        return std::make_shared<const Token>(shared_from_this());
    }

    // Main thread: keeps the main context running (the web view's teardown, nothing shown)
    // until no hold is left.
    void wait() {
        // The count is checked under the lock, then one main-context iteration runs and blocks
        // until something happens; for example, with two holds taken, the loop returns only after
        // both tokens are gone.
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (count_ == 0) return;
            }
            g_main_context_iteration(nullptr, TRUE);
        }
    }

  private:
    // The token keeps ExitHolds alive through its shared_ptr, and ExitHold shares one const token,
    // so the release happens once, when the last copy goes.
    struct Token {
        explicit Token(std::shared_ptr<ExitHolds> holds) : holds(std::move(holds)) {}
        ~Token() { holds->release(); }
        std::shared_ptr<ExitHolds> holds;
    };

    void release() {
        {
            std::lock_guard lock(mutex_);
            --count_;
        }
        // The wakeup comes after the lock is dropped and makes the blocking iteration in wait
        // return, so the count is checked again instead of waiting for an unrelated event.
        g_main_context_wakeup(nullptr);
    }

    std::mutex mutex_;
    std::size_t count_ = 0;
};

// What the page's replies and events are delivered to; main thread only.
struct Page {
    // Set to null once the view is destroyed, which turns evaluation into an immediate done and
    // makes on_script_message drop messages.
    WebKitWebView* view = nullptr;
};

// Runs `script`, one batch, in the page; `done` once the page has run it or cannot.
void evaluate_in(const Page& page, const std::string& script, std::function<void()> done) {
    // Without a view, done is called at once, so whatever waits on it is not left waiting for a
    // script that will never run.
    if (page.view == nullptr) {
        done();
        return;
    }
    // done is moved to the heap and passed as user data; the completion callback takes ownership
    // through unique_ptr and frees it after calling it.
    auto* pending = new std::function<void()>(std::move(done));
    webkit_web_view_evaluate_javascript(
        page.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void()>> finished(
                static_cast<std::function<void()>*>(data));
            GError* error = nullptr;
            // The script's result and any error are released unused: done runs whether the page
            // ran the script or failed to.
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
            if (value != nullptr) g_object_unref(value);
            if (error != nullptr) g_error_free(error);
            (*finished)();
        },
        pending);
}

class PageAppHandle final : public AppHandle {
  public:
    PageAppHandle(std::shared_ptr<PageChannel> channel, std::shared_ptr<ExitHolds> holds)
        : channel_(std::move(channel)), holds_(std::move(holds)) {}

    void emit(const std::string& event, const Json& payload) override {
        // Events go through the same channel as replies, so they keep a single order with them.
        channel_->send(event_message(event, payload));
    }

    void request_exit(int code) override {
        // The code is stored before the flag, and both are sequentially consistent, so any reader
        // that sees the flag set also sees this code.
        g_exit_code = code;
        g_exit_requested = true;
        // Before the loop runs, run() sees the request instead; after it ended, this does
        // nothing.
        g_main_context_invoke(
            nullptr,
            [](gpointer) -> gboolean {
                if (gtk_main_level() > 0) gtk_main_quit();
                return G_SOURCE_REMOVE;
            },
            nullptr);
    }

    ExitHold hold_exit() override { return holds_->take(); }

  private:
    std::shared_ptr<PageChannel> channel_;
    std::shared_ptr<ExitHolds> holds_;
};

class PageReply final : public Reply {
  public:
    PageReply(std::uint64_t id, std::shared_ptr<PageChannel> channel)
        : id_(id), channel_(std::move(channel)) {}

    void resolve(Json value) override {
        // The exchange lets only the first resolve or reject send anything; later calls, even from
        // other threads, are ignored.
        if (answered_.exchange(true)) return;
        // Every message that resolve_messages hands to the callback goes out through the channel
        // in order.
        resolve_messages(id_, value,
                         [this](std::string message) { channel_->send(std::move(message)); });
    }

    void reject(std::string error) override {
        if (answered_.exchange(true)) return;
        channel_->send(reject_message(id_, error));
    }

  private:
    std::uint64_t id_;
    std::shared_ptr<PageChannel> channel_;
    std::atomic<bool> answered_{false};
};

struct Application {
    Context context;
    CommandHandler handler;
    std::unique_ptr<Runtime> runtime;
    bool automation = false;
    std::string initialization_script;
    std::string origin;

    std::shared_ptr<MainThreadQueue> queue = MainThreadQueue::create();
    std::shared_ptr<Page> page = std::make_shared<Page>();
    // Replies and events, in one order, batched.
    std::shared_ptr<PageChannel> channel;
    std::shared_ptr<ExitHolds> exit_holds = std::make_shared<ExitHolds>();
    std::shared_ptr<PageAppHandle> handle;
    ColorSchemeFollower colors;
    std::unique_ptr<DragDropForwarder> drag;
    WebKitWebContext* web_context = nullptr;
    GtkWidget* window = nullptr;
};

// A page of another origin (a link followed, a file dropped on the view) gets no commands.
bool from_own_page(const Application& app, WebKitWebView* view) {
    // The trailing "/" keeps a host that merely begins with "localhost" from matching; a view with
    // no URI yet counts as foreign.
    const char* uri = webkit_web_view_get_uri(view);
    return uri != nullptr && std::string_view(uri).starts_with(app.origin + "/");
}

// A message is dropped silently when the view is gone, the page is foreign, the value is not a
// string, or the call cannot be parsed.
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* app = static_cast<Application*>(data);
    if (app->page->view == nullptr || !from_own_page(*app, app->page->view)) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    auto call = parse_call_message(text);
    g_free(text);
    if (!call) return;

    Invoke invoke{
        .command = std::move(call->command),
        .args = std::move(call->args),
        .reply = std::make_shared<PageReply>(call->id, app->channel),
        .app = app->handle,
        .runtime = app->runtime.get(),
    };
    // A handler that returns false has not taken the call, so the page gets a rejection naming the
    // unknown command.
    if (!app->handler(invoke)) invoke.reply->reject("Command " + invoke.command + " not found");
}

void on_view_destroyed(GtkWidget*, gpointer data) {
    auto* app = static_cast<Application*>(data);
    // The view pointer is cleared before the channel and queue are closed and drag forwarding is
    // detached.
    app->page->view = nullptr;
    app->channel->close();
    app->queue->close();
    if (app->drag) app->drag->detach();
}

// window.close() from the page, or a WebDriver session closing its window.
void on_view_close(WebKitWebView*, gpointer data) {
    auto* app = static_cast<Application*>(data);
    // Destroying the window triggers on_window_destroyed, which ends the main loop.
    if (app->window != nullptr) gtk_widget_destroy(app->window);
}

void on_window_destroyed(GtkWidget*, gpointer data) {
    // Clearing the pointer stops run and on_view_close from destroying the window a second time.
    static_cast<Application*>(data)->window = nullptr;
    if (gtk_main_level() > 0) gtk_main_quit();
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* app = static_cast<Application*>(data);
    // The session receives the application's existing view, not a new one.
    return app->page->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* app = static_cast<Application*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, app->context.product_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    // sscanf returns the number of fields it matched; "2.5" gives 2, 5, 0 and still sets a
    // version, while "abc" matches none and no version is set.
    if (std::sscanf(app->context.version.c_str(), "%u.%u.%u", &major, &minor, &micro) >= 1) {
        webkit_application_info_set_version(info, major, minor, micro);
    }
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), app);
}

WebKitWebContext* create_web_context(const Application& app) {
    WebKitWebsiteDataManager* data = nullptr;
    // When data directories are available, site data persists under them; otherwise the data
    // manager is ephemeral.
    if (auto dirs = web_data_dirs(app.context.product_name)) {
        data =
            webkit_website_data_manager_new("base-data-directory", dirs->data.c_str(),
                                            "base-cache-directory", dirs->cache.c_str(), nullptr);
    } else {
        data = webkit_website_data_manager_new_ephemeral();
    }
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    // The context keeps its own reference to the data manager.
    g_object_unref(data);
    return context;
}

GtkWidget* create_window(const WindowConfig& config, const std::optional<Icon>& icon) {
    // The icon is used only when its byte count matches width × height × 4 exactly; for example,
    // 32×32 needs 4096 bytes.
    if (icon && icon->width > 0 && icon->height > 0 &&
        icon->rgba.size() == static_cast<std::size_t>(icon->width) * icon->height * 4) {
        // The pixels are not copied: the pixbuf reads icon->rgba in place, and run passes the icon
        // from the application object, which is never freed.
        GBytes* pixels = g_bytes_new_static(icon->rgba.data(), icon->rgba.size());
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8,
                                                      icon->width, icon->height, icon->width * 4);
        gtk_window_set_default_icon(pixbuf);
        g_object_unref(pixbuf);
        g_bytes_unref(pixels);
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gtk_window = GTK_WINDOW(window);
    gtk_window_set_role(gtk_window, config.label.c_str());
    gtk_window_set_title(gtk_window, config.title.c_str());
    gtk_window_set_default_size(gtk_window, config.inner_size.width, config.inner_size.height);
    if (config.min_inner_size) {
        // Only the minimum size is hinted; the other geometry fields are ignored because of
        // GDK_HINT_MIN_SIZE.
        GdkGeometry hints{};
        hints.min_width = config.min_inner_size->width;
        hints.min_height = config.min_inner_size->height;
        gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (config.center) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(gtk_window, config.resizable);
    gtk_window_set_decorated(gtk_window, config.decorations);
    return window;
}

void add_start_script(WebKitUserContentManager* content, const std::string& source) {
    // The script runs in the top frame only, at document start, before the page's own scripts.
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

// Until the view has drawn its first frame the window's own background shows through.
void paint_background(GtkWidget* window, const WindowBackground& background,
                      platform::ColorScheme desktop) {
    // "Desktop" resolves to dark only when the desktop's scheme is dark; otherwise it is light.
    const bool dark = background.choice == WindowBackground::Choice::Dark ||
                      (background.choice == WindowBackground::Choice::Desktop &&
                       desktop == platform::ColorScheme::Dark);
    const Color color = dark ? background.dark : background.light;
    char css[64];
    // Each channel prints as two hex digits, so {0x16, 0x18, 0x1d} gives "#16181d"; the whole rule
    // fits easily in 64 bytes.
    std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", color.red,
                  color.green, color.blue);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    // Application priority lets this colour override the toolkit theme's window background.
    gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                   GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

WebKitWebView* create_view(Application& app, const WindowConfig& config) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Without the global bridge, no handler or bridge script is installed, so the page has no way
    // to send commands.
    if (app.context.global_bridge) {
        g_signal_connect(content,
                         (std::string("script-message-received::") + kBridgeMessageHandler).c_str(),
                         G_CALLBACK(on_script_message), &app);
        webkit_user_content_manager_register_script_message_handler(content, kBridgeMessageHandler);
        add_start_script(content, std::string(bridge_script()));
    }
    if (!app.initialization_script.empty()) add_start_script(content, app.initialization_script);
    // The automation flag can only be given at construction.
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context, "user-content-manager",
                     content, "is-controlled-by-automation", app.automation, nullptr));
    g_object_unref(content);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), &app);
    g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroyed), &app);
    if (config.drag_drop) {
        app.drag = std::make_unique<DragDropForwarder>(GTK_WIDGET(view), app.handle);
    } else {
        // Without drag-and-drop, the view is removed as a drop target.
        gtk_drag_dest_unset(GTK_WIDGET(view));
    }
    return view;
}

}  // namespace

// The default handler takes no command, so every call is rejected as "not found".
Builder::Builder() : handler_([](Invoke&) { return false; }) {}

Builder& Builder::invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

Builder& Builder::runtime(std::unique_ptr<Runtime> runtime) {
    runtime_ = std::move(runtime);
    return *this;
}

Builder& Builder::automation(bool allowed) {
    automation_ = allowed;
    return *this;
}

Builder& Builder::initialization_script(std::string script) {
    initialization_script_ = std::move(script);
    return *this;
}

Builder& Builder::window_background(WindowBackground background) {
    window_background_ = background;
    return *this;
}

Error run(Builder builder, Context context) {
    // Both checks happen before any state is created, so a failure here returns with nothing to
    // clean up.
    if (context.windows.empty()) return Error("the application context has no window");
    if (!gtk_init_check(nullptr, nullptr)) return Error("failed to initialise GTK: no display");

    // Lives until the process ends.
    auto* app = new Application();
    app->context = std::move(context);
    app->handler = std::move(builder.handler_);
    app->runtime = std::move(builder.runtime_);
    app->automation = builder.automation_;
    app->initialization_script = std::move(builder.initialization_script_);
    app->origin = std::string(kAssetScheme) + "://" + kAssetHost;
    // The channel captures only the shared Page, not the application; once the view is gone,
    // evaluate_in finishes every batch at once.
    app->channel = PageChannel::create(
        app->queue, [](auto messages) { return batch_scripts(messages); },
        [page = app->page](std::string script, std::function<void()> done) {
            evaluate_in(*page, script, std::move(done));
        });
    app->handle = std::make_shared<PageAppHandle>(app->channel, app->exit_holds);
    // Only the first window in the context is created.
    const WindowConfig& config = app->context.windows.front();

    // Before the view exists, so that the page's first style already sees it.
    const platform::ColorScheme desktop_scheme = app->colors.start();

    app->web_context = create_web_context(*app);
    register_asset_scheme(app->web_context, kAssetScheme, kAssetHost, app->context.assets);
    if (app->automation) {
        webkit_web_context_set_automation_allowed(app->web_context, TRUE);
        g_signal_connect(app->web_context, "automation-started", G_CALLBACK(on_automation_started),
                         app);
    }

    app->window = create_window(config, app->context.window_icon);
    // The background is painted before the window is first shown, so the first frame already has
    // this colour.
    if (builder.window_background_) {
        paint_background(app->window, *builder.window_background_, desktop_scheme);
    }
    g_signal_connect(app->window, "destroy", G_CALLBACK(on_window_destroyed), app);
    WebKitWebView* view = create_view(*app, config);
    // From here on, the channel delivers to this view.
    app->page->view = view;
    gtk_container_add(GTK_CONTAINER(app->window), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, (app->origin + "/" + config.url).c_str());
    gtk_widget_show_all(app->window);
    gtk_widget_grab_focus(GTK_WIDGET(view));

    // If an exit was requested before this point, the loop is skipped.
    if (!g_exit_requested) gtk_main();
    // When the loop ended because the window closed, the exit code is 0.
    const int code = g_exit_requested ? g_exit_code.load() : 0;

    // The window goes now; the process stays until the work that holds it has ended.
    if (app->window != nullptr) gtk_widget_destroy(app->window);
    // Flushing the display lets the window disappear from the screen before the wait for
    // outstanding work.
    gdk_display_flush(gdk_display_get_default());
    // Blocks until the last ExitHold is released; end_process then ends the process without
    // returning.
    app->exit_holds->wait();
    end_process(code);
}

}  // namespace zembrix::desktop::framework
