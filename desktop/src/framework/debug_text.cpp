// Float spelling for framework messages.
#include "framework/debug_text.hpp"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace zembrix::desktop::framework {

std::string float_text(double value) {
    // Shortest round-trip digits first, then the layout: plain notation while the decimal
    // exponent stays within (-5, 16], scientific beyond.
    char buffer[64];
    // Scientific format with no precision gives the shortest digits that read back to the same
    // double, e.g. 1234.5 becomes "1.2345e+03".
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (ec != std::errc()) return "NaN";
    std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
    std::string out;
    if (!sci.empty() && sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    // Infinities and NaN keep their sign, giving "inf", "-inf" or "nan".
    if (sci == "inf" || sci == "nan") return out + std::string(sci);
    const std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
    const int length = static_cast<int>(digits.size());
    // For 1234.5: digits "12345", exponent 3, k = -1, kk = 4, so the branch below prints "1234.5".
    const int k = exponent - (length - 1);  // value = digits * 10^k
    const int kk = length + k;              // 10^(kk-1) <= value < 10^kk
    // Whole numbers up to 16 digits: 1e15 gives k = 15, kk = 16, "1000000000000000.0"; zero gives
    // "0.0". 1e16 has kk = 17 and goes scientific as "1e16".
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits.substr(0, 1);
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        // kk - 1 is the scientific exponent again, written with no plus sign or padding.
        out += std::to_string(kk - 1);
    }
    return out;
}

}  // namespace zembrix::desktop::framework
