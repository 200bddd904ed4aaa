// The user's local application-data folder, where settings and web-view data live.
#pragma once

#include <filesystem>
#include <optional>

namespace zembrix::platform {

// LOCALAPPDATA when set (also when set but empty, which gives a relative path); otherwise
// XDG_DATA_HOME, otherwise $HOME/.local/share. Absent when none of them is set.
std::optional<std::filesystem::path> local_app_data_dir();

}  // namespace zembrix::platform
