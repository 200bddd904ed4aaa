// The application: a builder for the page's command handler, and the run operation that
// opens the window, serves the page from memory and owns the GTK main loop.
//
// Threads: build and run on the main thread. The AppHandle and Reply objects handed to the
// command handler may be used from any thread (command.hpp).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "framework/command.hpp"
#include "framework/context.hpp"

namespace zembrix::desktop::framework {

// The application's own URL scheme and host: the page's origin is zembrix://localhost.
inline constexpr const char* kAssetScheme = "zembrix";
inline constexpr const char* kAssetHost = "localhost";

class Builder {
  public:
    // Defaults: a command handler that knows no command, no runtime, automation off.
    Builder();

    // The handler for every command call of the page, in place of the default one.
    Builder& invoke_handler(CommandHandler handler);
    // The runtime handed to commands in Invoke::runtime.
    Builder& runtime(std::unique_ptr<Runtime> runtime);
    // Lets a WebDriver session control the window (for end-to-end tests); off by default.
    Builder& automation(bool allowed);
    // A script the view runs at the start of every page, after the bridge's and before the
    // page's own; none by default.
    Builder& initialization_script(std::string script);
    // The window's colour until the page has first painted, in place of the toolkit's.
    Builder& window_background(WindowBackground background);

  private:
    friend Error run(Builder builder, Context context);

    CommandHandler handler_;
    std::unique_ptr<Runtime> runtime_;
    bool automation_ = false;
    std::string initialization_script_;
    std::optional<WindowBackground> window_background_;
};

// Builds the application from `context`, creates its window, loads the start page and runs
// the main loop on the calling thread. Once the loop runs this never returns: when the loop
// ends the window goes at once, and the process ends as soon as no AppHandle::hold_exit is
// left, with the code given to AppHandle::request_exit, or 0 when the window was closed.
// Returns the error only when the application cannot be built (no display, no window in the
// context).
Error run(Builder builder, Context context);

}  // namespace zembrix::desktop::framework
