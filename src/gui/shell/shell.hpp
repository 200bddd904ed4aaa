// The native window shell: one GTK window with an OpenGL area in which ImGui draws, GDK input
// fed to ImGui, drag and drop, the desktop's colour scheme, native dialogs and the default
// browser for what the frames ask, and frames drawn only when something changed.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "gui/ui/context.hpp"

namespace zembrix::gui::shell {

// What the shell runs: one update per frame.
class App {
  public:
    virtual ~App() = default;
    virtual void update(ui::Context& ctx) = 0;
};

struct WindowOptions {
    std::string title;
    int width = 0;  // inner size in points
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    std::optional<ui::ColorImage> icon;
    // The fonts the application will install, built while the window is being made.
    std::optional<ui::FontDefinitions> fonts;
};

// Called once the drawing context is ready, before the first frame.
using AppCreator = std::function<std::unique_ptr<App>(ui::Context&)>;

// Opens the window and runs GTK's loop until the window has closed (by the user, or by a
// frame's close request). Fails with the toolkit's reason when there is no display or no
// OpenGL context can be made.
Result<> run(const WindowOptions& options, AppCreator creator);

}  // namespace zembrix::gui::shell
