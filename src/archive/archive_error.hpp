// The archive engine's error kinds and their fixed English texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "core/error.hpp"

namespace zembrix::archive {

struct InvalidHeader {};
struct UnsupportedVersion {
    std::uint16_t version;
};
struct PathTraversal {
    std::string path;
};
struct RefuseOverwrite {
    std::filesystem::path path;
};
struct HashMismatch {
    std::string path;
};
struct MissingInput {
    std::filesystem::path path;
};
// Two entries would be written at one place (the later one's path).
struct DuplicatePath {
    std::string path;
};
// An entry would be written where another needs a folder, or below another's file (the later
// one's path).
struct FileAndFolder {
    std::string path;
};
// The files list does not name the entries one for one (the entry's path, or the record's for
// a record without an entry).
struct FilesListMismatch {
    std::string path;
};

using ArchiveError =
    std::variant<InvalidHeader, UnsupportedVersion, PathTraversal, RefuseOverwrite, HashMismatch,
                 MissingInput, DuplicatePath, FileAndFolder, FilesListMismatch>;

// The kind's display text, e.g. "archive version 2 is not supported".
std::string display_text(const ArchiveError& error);
// The diagnostic form, e.g. `UnsupportedVersion(2)`; shown to no user.
std::string debug_text(const ArchiveError& error);
// The system's error value made from a kind: its display text, no causes.
Error to_error(const ArchiveError& error);

}  // namespace zembrix::archive
