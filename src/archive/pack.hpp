// Pack: one file or folder into a new .zorv archive.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "archive/progress_bar.hpp"
#include "core/error.hpp"
#include "core/progress.hpp"

namespace zembrix::archive {

// Packs `input` into a new archive at `output`, reporting before and after each file, and
// prints "Created <output> (<n> files, <original> bytes -> <compressed> bytes)". Fails before
// writing anything on a missing input, an existing output or an unreadable file.
Result<> pack_with_events(const std::filesystem::path& input, const std::filesystem::path& output,
                          const ProgressCallback& on_progress);

// Console runner of `pack`: the operation with the terminal bar as its sink.
Result<> pack_cli(const std::filesystem::path& input, const std::filesystem::path& output);

// The files to pack: `input` itself when it is a file, else every regular file below it in
// walk order (links below `input` neither followed nor kept).
Result<std::vector<std::filesystem::path>> collect_input_files(const std::filesystem::path& input);

// A relative file-system path as an archive entry path ("/"-joined names), or the error for
// an empty, non-UTF-8 or escaping path.
Result<std::string> archive_entry_path(const std::filesystem::path& relative);

// Last-write time in whole seconds since 1970, absent on failure or before 1970.
std::optional<std::int64_t> file_modified_unix_seconds(const std::filesystem::path& path);

namespace detail {

// pack_with_events with its summary line handed to `print` instead of the standard output;
// `after_collection`, when set, runs once the walk is done and before any file is read (a
// test's way to change the tree in between).
Result<> pack_operation(const std::filesystem::path& input, const std::filesystem::path& output,
                        const ProgressCallback& on_progress, const LinePrinter& print,
                        const std::function<void()>& after_collection = {});

}  // namespace detail
}  // namespace zembrix::archive
