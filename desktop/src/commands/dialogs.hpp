// The browse commands of the page: native open, folder and save dialogs.
#pragma once

#include "framework/command.hpp"
#include "platform/file_dialogs.hpp"

namespace zembrix::desktop::commands {

// The chosen existing file as a JSON string (valid UTF-8), or null when cancelled. With
// `zorv_only` the dialog offers only the archive filter; without, all files.
framework::Json pick_file(platform::FileDialogs& dialogs, bool zorv_only);

// The chosen folder as a JSON string, or null.
framework::Json pick_folder(platform::FileDialogs& dialogs);

// The chosen save path as the dialog gives it ("archive.zorv" proposed, the archive filter
// only), or null.
framework::Json save_archive(platform::FileDialogs& dialogs);

}  // namespace zembrix::desktop::commands
