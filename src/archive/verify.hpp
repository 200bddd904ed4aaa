// Verify and info: check an archive's entries against their digests, or list its metadata.
#pragma once

#include <filesystem>

#include "core/error.hpp"
#include "core/progress.hpp"

namespace zembrix::archive {

// Reads the archive and checks every entry's digest and size; prints
// "Archive OK: <archive> (<n> files)" on success.
Result<> verify_with_events(const std::filesystem::path& archive,
                            const ProgressCallback& on_progress);

// Console runner of `verify`: the operation with the terminal bar as its sink.
Result<> verify_cli(const std::filesystem::path& archive);

// Console runner of `info`: prints the archive's metadata and one line per stored file.
Result<> info_cli(const std::filesystem::path& archive);

}  // namespace zembrix::archive
