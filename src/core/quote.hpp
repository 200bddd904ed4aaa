// Texts in double quotes with the escapes of a debug string, for diagnostic forms.
#pragma once

#include <string>
#include <string_view>

namespace zembrix {

// `text` in double quotes with the escapes of a debug string: \" \\ \n \r \t \0, every other
// control character as \u{<hex>}; other characters unchanged. Invalid UTF-8 becomes U+FFFD.
std::string debug_quoted(std::string_view text);

}  // namespace zembrix
