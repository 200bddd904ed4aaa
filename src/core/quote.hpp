// Texts in double quotes with the escapes of a debug string, for diagnostic forms.
#pragma once

#include <string>
#include <string_view>

namespace zembrix {

// `text` in double quotes; quote, backslash and control characters escaped (\" \\ \n \r \t
// \0, others as \u{hex}).
std::string debug_quoted(std::string_view text);

}  // namespace zembrix
