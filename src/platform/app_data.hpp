// The user's folders: home, and the local application-data folder where settings and web-view
// data live.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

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

// The largest settings file either program reads: the file is the user's own, and anything
// larger is no settings file.
inline constexpr std::size_t kMaxSettingsFileSize = 64 * 1024;

// The bytes of the settings file, for either program's reader: absent when no folder is known,
// or the file is missing, unreadable, anything but a regular file (a FIFO, a device, ...; its
// open never waits) or larger than kMaxSettingsFileSize.
std::optional<std::string> read_settings_file();

}  // namespace zembrix::platform
