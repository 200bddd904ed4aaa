// Dialog results become page texts; the dialogs themselves are the platform's.
#include "commands/dialogs.hpp"

#include "core/display_path.hpp"

namespace zembrix::desktop::commands {
namespace {

framework::Json path_or_null(const std::optional<std::filesystem::path>& path) {
    if (!path) return nullptr;
    return display_path(*path);
}

}  // namespace

framework::Json pick_file(platform::FileDialogs& dialogs, bool zorv_only) {
    return path_or_null(
        dialogs.open_file(zorv_only ? std::optional(platform::archive_filter()) : std::nullopt));
}

framework::Json pick_folder(platform::FileDialogs& dialogs) {
    return path_or_null(dialogs.pick_folder());
}

framework::Json save_archive(platform::FileDialogs& dialogs) {
    return path_or_null(dialogs.save_file(platform::archive_filter(), "archive.zorv"));
}

}  // namespace zembrix::desktop::commands
