// The one form in which file-system paths and other names appear inside messages and reports,
// cut so that a name from an archive or a deep tree cannot make a message of any size.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace zembrix {

// The most bytes of a name that a message or a report shows.
inline constexpr std::size_t kLongestShownName = 4096;

// `text` itself when it has at most `most` bytes; otherwise as much of it as fits before "…"
// in `most` bytes in all, cut where a UTF-8 character begins.
std::string cut_text(std::string_view text, std::size_t most);

// A name (an entry's path, a path's text) as messages and reports show it: as UTF-8, every
// sequence with no UTF-8 form as U+FFFD, cut to at most kLongestShownName bytes (cut_text).
std::string display_name(std::string_view name);

// The display form of a path: display_name of the path as the system spells it.
std::string display_path(const std::filesystem::path& path);

// The path as the system spells it, as UTF-8 (bytes with no UTF-8 form as U+FFFD), whole: for
// a path handed on as a value (a text field, a dialog's answer), never for a message.
std::string path_text(const std::filesystem::path& path);

}  // namespace zembrix
