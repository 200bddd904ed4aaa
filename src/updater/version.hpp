// Version texts as the update server writes them, read as comparable numbers.
#pragma once

#include <compare>
#include <cstdint>
#include <string_view>

namespace zembrix::updater {

struct VersionTriple {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;

    friend auto operator<=>(const VersionTriple&, const VersionTriple&) = default;
};

// The longest prefix of `text` made of ASCII digits only; empty when `text` does not start
// with one.
std::string_view leading_digits(std::string_view text);

// The first three "."-separated parts of `text`, each read from its leading digits; a part
// with no digits, one beyond the 64-bit range, or a missing part reads as 0. Never fails.
VersionTriple parse_version(std::string_view text);

}  // namespace zembrix::updater
