// The window road: the native window's launcher.
#include "cli/run_gui.hpp"

#include "gui/window.hpp"

namespace zembrix::cli {

Result<> run_gui() {
    return gui::run_gui();
}

}  // namespace zembrix::cli
