// Texts that describe values inside framework messages: quoted strings and JSON numbers as
// the page's argument and task-failure errors spell them.
#pragma once

#include <string>
#include <string_view>

namespace zembrix::desktop::framework {

// `text` in double quotes with the escapes of a debug string: \" \\ \n \r \t \0, every other
// control character as \u{<hex>}; other characters unchanged. Invalid UTF-8 becomes U+FFFD.
std::string debug_quoted(std::string_view text);

// The shortest text that reads back as `value`, in the plain-or-exponent form of argument
// errors: 1.5, 1.0, 0.001, 1e300, 1.5e-7.
std::string float_text(double value);

}  // namespace zembrix::desktop::framework
