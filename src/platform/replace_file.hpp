// Files given their content whole or not at all, and the names of files changed as one step:
// a new file beside the old one, renamed over it once it is on disk.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

#include "platform/file_io.hpp"

namespace zembrix::platform {

// Gives `path` the content `bytes` whole or not at all: they are written to a new file in the
// same folder, flushed to the disk, and the new file is renamed over `path`. Whatever is at
// `path` is never opened: a file, a link (not what it points to), a FIFO or a device there is
// replaced, a folder makes the rename fail. On failure the new file is removed again and
// `path` is left as it was, except where another file was put at the new file's hidden name as
// it took `path` (kReplacedMeanwhile): then nothing is left at `path`. Fails with the operating
// system's error code (0 for a write that accepted nothing) or kReplacedMeanwhile.
OsResult<> replace_file(const std::filesystem::path& path, std::span<const std::byte> bytes);

// Removes the file (or link) at `path`; nothing there is no error.
OsResult<> remove_file_if_present(const std::filesystem::path& path);

// Gives the file at `from` the name `to`, replacing what has that name.
OsResult<> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace zembrix::platform
