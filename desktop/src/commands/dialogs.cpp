// Dialog results become page texts; the dialogs themselves are the platform's.
#include "commands/dialogs.hpp"

#include <system_error>

#include "core/display_path.hpp"
#include "platform/app_data.hpp"

namespace zembrix::desktop::commands {
namespace {

// A cancelled dialog gives JSON null. A chosen path goes through path_text so the page receives a
// string.
framework::Json path_or_null(const std::optional<std::filesystem::path>& path) {
    if (!path) return nullptr;
    return path_text(*path);
}

// An empty path never counts as a folder. With an error code, any failure to query reads as false
// instead of throwing.
bool is_folder(const std::filesystem::path& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::is_directory(path, error);
}

// A member the page may leave out: empty unless it is there as a string.
std::string optional_text(const framework::CommandArgs& call, std::string_view key) {
    return framework::read_string(call, key).value_or(std::string());
}

}  // namespace

// Example: "C:/work/x.zorv", where C:/work exists but x.zorv does not, gives C:/work. If
// absolute() fails, the path is skipped and the home folder is used.
std::filesystem::path dialog_start_folder(std::string_view current_path) {
    if (!current_path.empty()) {
        std::error_code error;
        std::filesystem::path path = std::filesystem::absolute(current_path, error);
        if (!error) {
            if (is_folder(path)) return path;
            if (is_folder(path.parent_path())) return path.parent_path();
        }
    }
    return platform::home_dir().value_or(std::filesystem::path());
}

platform::DialogOptions read_dialog_options(const framework::CommandArgs& call) {
    return {optional_text(call, "title"), dialog_start_folder(optional_text(call, "currentPath"))};
}

framework::Json pick_file(platform::FileDialogs& dialogs, bool zorv_only,
                          const platform::DialogOptions& options) {
    // Without zorv_only no filter is passed, so the platform dialog lists all files.
    return path_or_null(dialogs.open_file(
        zorv_only ? std::optional(platform::archive_filter()) : std::nullopt, options));
}

framework::Json pick_folder(platform::FileDialogs& dialogs,
                            const platform::DialogOptions& options) {
    return path_or_null(dialogs.pick_folder(options));
}

framework::Json save_archive(platform::FileDialogs& dialogs,
                             const platform::DialogOptions& options) {
    return path_or_null(dialogs.save_file(platform::archive_filter(), "archive.zorv", options));
}

}  // namespace zembrix::desktop::commands
