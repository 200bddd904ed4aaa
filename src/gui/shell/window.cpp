// The window's options and its run through the shell.
#include "gui/window.hpp"

#include "gui/app.hpp"
#include "gui/jobs.hpp"
#include "gui/shell/shell.hpp"
#include "gui/state.hpp"
#include "platform/process_args.hpp"

namespace zembrix::gui {
namespace {

class WindowApp final : public shell::App {
  public:
    explicit WindowApp(std::unique_ptr<GuiApp> app) : app_(std::move(app)) {}
    void update(ui::Context& ctx) override { app_->on_frame(ctx); }

  private:
    std::unique_ptr<GuiApp> app_;
};

}  // namespace

Result<> run_gui() {
    std::optional<std::filesystem::path> start_path;
    const std::vector<std::string> args = platform::process_arguments();
    if (args.size() > 1) start_path = std::filesystem::path(args[1]);
    return start_window(std::move(start_path));
}

Result<> start_window(std::optional<std::filesystem::path> start_path) {
    shell::WindowOptions options;
    options.icon = load_icon_image();
    options.title = "Zembrix";
    options.width = 980;
    options.height = 700;
    options.min_width = 480;
    options.min_height = 420;
    options.fonts = window_fonts();
    auto ran = shell::run(options, [start = std::move(start_path)](ui::Context& ctx) mutable {
        return std::make_unique<WindowApp>(GuiApp::create(ctx, std::move(start)));
    });
    // The window is gone; a compress, extract or verify still running ends first.
    wait_for_archive_operations();
    // The shell's reason is said once, in the message; its own causes, if any, follow it.
    if (!ran)
        return std::unexpected(
            Error("failed to start Zembrix GUI: " + ran.error().message(), ran.error().causes()));
    return {};
}

}  // namespace zembrix::gui
