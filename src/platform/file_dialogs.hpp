// The system's native file dialogs: open a file, pick a folder, save a file.
//
// Threads: the native implementation must be called on the thread that runs the toolkit's
// main loop, after the toolkit was initialised (the desktop application's main thread).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zembrix::platform {

// One file-type filter: its name as the dialog shows it, and the one extension it admits
// (without the dot; letters match in either case).
struct DialogFilter {
    std::string name;
    std::string extension;

    friend bool operator==(const DialogFilter&, const DialogFilter&) = default;
};

// The one filter of the dialogs that pick or save a .zorv archive, in the window and the
// desktop application alike.
inline DialogFilter archive_filter() {
    return {"VELORANDIX Archive", "zorv"};
}

// What a dialog says and where it opens. An empty title or start folder leaves the system's
// default.
struct DialogOptions {
    std::string title;
    std::filesystem::path start_folder;

    friend bool operator==(const DialogOptions&, const DialogOptions&) = default;
};

// Each call blocks until the user closes the dialog, which has no owner window. Each returns
// the chosen path, or nothing when the user cancels.
class FileDialogs {
  public:
    virtual ~FileDialogs() = default;
    // A single existing file; with a filter, the only one offered; without, all files.
    virtual std::optional<std::filesystem::path> open_file(
        const std::optional<DialogFilter>& filter, const DialogOptions& options) = 0;
    // A single folder.
    virtual std::optional<std::filesystem::path> pick_folder(const DialogOptions& options) = 0;
    // A file name to save under, `default_name` proposed, `filter` the only one offered.
    virtual std::optional<std::filesystem::path> save_file(const DialogFilter& filter,
                                                           const std::string& default_name,
                                                           const DialogOptions& options) = 0;
};

// The system's dialogs (GTK's native file chooser on Linux); lives as long as the program.
// Defined in the zembrix_platform_gtk library.
FileDialogs& native_file_dialogs();

}  // namespace zembrix::platform
