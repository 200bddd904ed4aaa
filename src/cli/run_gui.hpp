// The window road of zembrix_cli: the program started with no argument at all.
#pragma once

#include "core/error.hpp"

namespace zembrix::cli {

// Opens the native window and returns when it has closed, or fails at once with
// "failed to start Zembrix GUI: <cause>" when the window cannot be started.
Result<> run_gui();

}  // namespace zembrix::cli
