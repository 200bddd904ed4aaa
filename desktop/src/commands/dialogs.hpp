// The browse commands of the page: native open, folder and save dialogs.
#pragma once

#include <filesystem>
#include <string_view>

#include "framework/args.hpp"
#include "framework/command.hpp"
#include "platform/file_dialogs.hpp"

namespace zembrix::desktop::commands {

// The folder a dialog opens in for a field holding `current_path`: the path itself when it is
// an existing folder, else the folder it lies in when that exists, else the user's home
// folder (empty when none is known). A relative path counts from the current folder.
std::filesystem::path dialog_start_folder(std::string_view current_path);

// What the page asks of a dialog besides its command's own arguments: `title`, the text the
// dialog shows, and `currentPath`, the field's path, whose start folder it opens in. Either
// member is optional and counts only as a string; anything else leaves it unread.
platform::DialogOptions read_dialog_options(const framework::CommandArgs& call);

// The chosen existing file as a JSON string (valid UTF-8), or null when cancelled. With
// `zorv_only` the dialog offers only the archive filter; without, all files.
framework::Json pick_file(platform::FileDialogs& dialogs, bool zorv_only,
                          const platform::DialogOptions& options);

// The chosen folder as a JSON string, or null.
framework::Json pick_folder(platform::FileDialogs& dialogs, const platform::DialogOptions& options);

// The chosen save path as the dialog gives it ("archive.zorv" proposed, the archive filter
// only), or null.
framework::Json save_archive(platform::FileDialogs& dialogs,
                             const platform::DialogOptions& options);

}  // namespace zembrix::desktop::commands
