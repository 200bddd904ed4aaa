/*
 * Case-blind equality where only ASCII 'A' to 'Z' are lowered, so every other byte, multi-byte
 * characters included, must match exactly.
 */
#include "core/ascii.hpp"

#include <algorithm>

namespace zembrix {

bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    // The sizes are compared first, so std::equal never reads past the end of the shorter text.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace zembrix
