// What an archive says of itself: its metadata, read and checked as every reader does.
#pragma once

#include <filesystem>

#include "archive/records.hpp"
#include "core/error.hpp"

namespace zembrix::archive {

// Version 1, then algorithm exactly "ZSTD": UnsupportedVersion or InvalidHeader otherwise.
Result<> validate_metadata(const ArchiveMetadata& metadata);

// Reads the whole archive at `path` as every reader does (its header, every frame and every
// record, the entries' data decoded but not kept), holds it to the rules of every reader
// (ArchiveRules: the files list names the entries, paths and places sound, sizes right), and
// returns its metadata with the files list: what info, the window's archive information and
// the desktop's inspection show. Fails with the first error of reading, else the first broken
// rule, or "out of memory" when the files list does not fit.
Result<ArchiveMetadata> read_archive_metadata(const std::filesystem::path& path);

}  // namespace zembrix::archive
