// Lenient version reading: whatever the server writes gives a triple, never an error.
#include "updater/version.hpp"

#include <charconv>

namespace zembrix::updater {

// Stops at the first byte outside '0'..'9', so "12rc1" gives "12" and "v2" gives an empty view.
std::string_view leading_digits(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
    return text.substr(0, n);
}

VersionTriple parse_version(std::string_view text) {
    std::uint64_t numbers[3] = {0, 0, 0};
    std::size_t start = 0;
    for (int position = 0; position < 3; ++position) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        const std::string_view digits = leading_digits(part);
        std::uint64_t value = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // An empty digit run, or one past 2^64-1, makes from_chars fail, so that position keeps
        // its 0.
        if (ec == std::errc() && end == digits.data() + digits.size()) numbers[position] = value;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return {numbers[0], numbers[1], numbers[2]};
}

}  // namespace zembrix::updater
