// The launcher of the native window.
#pragma once

#include <filesystem>
#include <optional>

#include "core/error.hpp"

namespace zembrix::gui {

// Opens the window (the process's second argument, if any, is opened at start) and returns
// when it has closed; fails with "failed to start Zembrix GUI: <cause>".
Result<> run_gui();

// The window with its options and GuiApp as the application.
Result<> start_window(std::optional<std::filesystem::path> start_path);

}  // namespace zembrix::gui
