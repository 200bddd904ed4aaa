// The user's folders: home, and the local application-data folder where settings and web-view
// data live.
#pragma once

#include <filesystem>
#include <optional>

namespace zembrix::platform {

// HOME when set and not empty, otherwise the home folder of the user's account entry. Absent
// when neither names one. Nothing is checked on disk.
std::optional<std::filesystem::path> home_dir();

// LOCALAPPDATA when set (also when set but empty, which gives a relative path); otherwise
// XDG_DATA_HOME, otherwise $HOME/.local/share. Absent when none of them is set.
std::optional<std::filesystem::path> local_app_data_dir();

// "<local app data>/Zembrix/settings.json", the settings file the window writes and both
// programs read; absent when no local application-data folder is known. Nothing is checked on
// disk.
std::optional<std::filesystem::path> settings_file();

}  // namespace zembrix::platform
