#include "platform/app_data.hpp"

#include <cstdlib>

#include "platform/file_io.hpp"

namespace zembrix::platform {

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
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace zembrix::platform
