// Verify and info: check an archive's entries against their digests, or list its metadata.
#pragma once

#include <filesystem>

#include "archive/progress_bar.hpp"
#include "core/error.hpp"
#include "core/progress.hpp"

namespace zembrix::archive {

// Reads the archive, holds it to the rules of every reader (ArchiveRules, the same as unpack's)
// and checks every entry's digest; prints "Archive OK: <archive> (<n> files)" on success.
Result<> verify_with_events(const std::filesystem::path& archive,
                            const ProgressCallback& on_progress);

// Console runner of `verify`: the operation with the terminal bar as its sink.
Result<> verify_cli(const std::filesystem::path& archive);

// Console runner of `info`: prints the archive's metadata and one line per stored file, once
// the archive has been read and held to the same rules (read_archive_metadata).
Result<> info_cli(const std::filesystem::path& archive);

namespace detail {

// verify_with_events with its summary line handed to `print` instead of the standard output.
Result<> verify_operation(const std::filesystem::path& archive, const ProgressCallback& on_progress,
                          const LinePrinter& print);

}  // namespace detail
}  // namespace zembrix::archive
