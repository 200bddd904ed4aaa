// How archive entry paths split into components. Pack and unpack share it so that both refuse
// the same escapes on every platform: an archive made here must be safe on Windows and back.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.hpp"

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

// The components of a path one at a time, without a list of them: a path may be long.
// Both "\" and "/" separate. A leading pair of separators is a network or device prefix (the
// rest is not split further), a leading letter and ":" a drive prefix, a leading separator a
// root; empty components between separators are dropped.
class EntryComponents {
  public:
    explicit EntryComponents(std::string_view path) : path_(path) {}
    // The next component; nothing after the last.
    std::optional<PathComponent> next();

  private:
    enum class Stage { Start, Root, Names, Done };
    std::string_view path_;
    std::size_t at_ = 0;
    Stage stage_ = Stage::Start;
};

// Every component of `path`, in order.
std::vector<PathComponent> split_entry_components(std::string_view path);

// The traversal rule of unpack, and of every reader that says what unpack will do: an entry
// path may hold names and "." only, and at least one name; PathTraversal for a drive or
// network prefix, a root, "..", a NUL, or a path with no name.
Result<> check_entry_path(std::string_view relative_path);

// The names an entry path stands for below a destination, in order ("." skipped), or the
// PathTraversal of check_entry_path.
Result<std::vector<std::string_view>> entry_names(std::string_view relative_path);

}  // namespace zembrix::archive
