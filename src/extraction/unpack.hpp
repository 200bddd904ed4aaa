// Unpack: every entry of an archive as a file below a destination folder.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "archive/entry_components.hpp"
#include "archive/progress_bar.hpp"
#include "core/error.hpp"
#include "core/progress.hpp"

namespace zembrix::extraction {

// Holds the archive to the rules of every reader (ArchiveRules, the same as verify's), then
// writes every entry below `destination` after checking its digest, its path and that no file
// exists at its target; prints "Extracted archive into <destination>" on success.
Result<> unpack_with_events(const std::filesystem::path& archive,
                            const std::filesystem::path& destination,
                            const ProgressCallback& on_progress);

// Console runner of `unpack`: the operation with the terminal bar as its sink.
Result<> unpack_cli(const std::filesystem::path& archive, const std::filesystem::path& destination);

// `destination` joined with the entry's names; PathTraversal for a drive or network prefix, a
// root, "..", or a path with no name. Both "\" and "/" separate components.
Result<std::filesystem::path> safe_join(const std::filesystem::path& destination,
                                        std::string_view relative_path);

namespace detail {

// The names that safe_join appends, in order, or the same PathTraversal error.
using archive::entry_names;

// unpack_with_events with its summary line handed to `print` instead of the standard output.
Result<> unpack_operation(const std::filesystem::path& archive,
                          const std::filesystem::path& destination,
                          const ProgressCallback& on_progress, const archive::LinePrinter& print);

}  // namespace detail
}  // namespace zembrix::extraction
