/*
 * Finds the user's home and local application-data folders from environment variables, with the
 * account entry as a last resort for home only, and builds the settings file path under the
 * latter. read_settings_file chains settings_file into read_small_file with kMaxSettingsFileSize,
 * so any failure on the way comes back as plain absence.
 */
#include "platform/app_data.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/file_io.hpp"

namespace zembrix::platform {

std::optional<std::filesystem::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system suggests no size; 16384 bytes is used then.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A zero return with found still null means no entry exists for this user, so absence follows.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') {
        return std::filesystem::path(found->pw_dir);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> local_app_data_dir() {
    if (const char* local = std::getenv("LOCALAPPDATA")) return std::filesystem::path(local);
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::filesystem::path(xdg);
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".local" / "share";
    return std::nullopt;
}

std::optional<std::filesystem::path> settings_file() {
    auto folder = local_app_data_dir();
    if (!folder) return std::nullopt;
    return *folder / "Zembrix" / "settings.json";
}

std::optional<std::string> read_settings_file() {
    const auto path = settings_file();
    if (!path) return std::nullopt;
    auto bytes = read_small_file(*path, kMaxSettingsFileSize);
    // The ReadFailure is dropped: a missing file and an oversized one look the same to the caller.
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace zembrix::platform
