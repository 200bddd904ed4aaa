// How archive entry paths split into components. Pack and unpack share it so that both refuse
// the same escapes on every platform: an archive made here must be safe on Windows and back.
#pragma once

#include <string_view>
#include <vector>

namespace zembrix::archive {

enum class ComponentKind {
    Name,        // a plain name, kept
    CurrentDir,  // ".", skipped
    ParentDir,   // ".."
    Root,        // a leading separator
    Prefix,      // a drive ("C:") or network/device prefix ("\\server\share", "\\?\", "//x")
    Invalid,     // a name holding a NUL byte, which no file system call can take
};

struct PathComponent {
    ComponentKind kind;
    std::string_view text;
};

// Splits `path` on both "\" and "/". A leading pair of separators is a network or device
// prefix (the rest is not split further), a leading letter and ":" a drive prefix, a leading
// separator a root; empty components between separators are dropped.
std::vector<PathComponent> split_entry_components(std::string_view path);

}  // namespace zembrix::archive
