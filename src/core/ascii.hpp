// Comparing texts whose letters are ASCII: file extensions, HTTP header names.
#pragma once

#include <string_view>

namespace zembrix {

// True when `a` and `b` have the same bytes once 'A'-'Z' are lowered; every other byte,
// including each byte of a non-ASCII character, must match exactly.
bool equals_ascii_ignoring_case(std::string_view a, std::string_view b);

}  // namespace zembrix
