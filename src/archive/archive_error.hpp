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

using ArchiveError = std::variant<InvalidHeader, UnsupportedVersion, PathTraversal, RefuseOverwrite,
                                  HashMismatch, MissingInput>;

// The kind's display text, e.g. "archive version 2 is not supported".
std::string display_text(const ArchiveError& error);
// The diagnostic form, e.g. `UnsupportedVersion(2)`; shown to no user.
std::string debug_text(const ArchiveError& error);
// The system's error value made from a kind: its display text, no causes.
Error to_error(const ArchiveError& error);

}  // namespace zembrix::archive
