// The window as a library of its own: the console program loads it only when it opens the
// window, so its commands do not pay for loading GTK and the rest of the toolkit.
#include <utility>

#include "gui/window.hpp"

// Runs the window (see run_gui); on failure fills `error` and returns false.
extern "C" __attribute__((visibility("default"))) bool zembrix_window_run(zembrix::Error* error) {
    auto ran = zembrix::gui::run_gui();
    if (ran) return true;
    *error = std::move(ran.error());
    return false;
}
