// Debug quoting and float spelling for framework messages.
#include "framework/debug_text.hpp"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/utf8.hpp"

namespace zembrix::desktop::framework {
namespace {

// Decodes the code point at `i` of valid UTF-8 and advances `i` past it.
std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char first = byte(i);
    if (first < 0x80) {
        ++i;
        return first;
    }
    const std::size_t width = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
    std::uint32_t cp = first & (0x7F >> width);
    for (std::size_t k = 1; k < width; ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
    i += width;
    return cp;
}

}  // namespace

std::string debug_quoted(std::string_view text) {
    const std::string valid = utf8_lossy(text);
    std::string out = "\"";
    std::size_t i = 0;
    while (i < valid.size()) {
        const std::size_t start = i;
        const std::uint32_t cp = next_code_point(valid, i);
        switch (cp) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
                    char buffer[16];
                    std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(cp));
                    out += buffer;
                } else {
                    out.append(valid, start, i - start);
                }
        }
    }
    out += '"';
    return out;
}

std::string float_text(double value) {
    // Shortest round-trip digits first, then the layout: plain notation while the decimal
    // exponent stays within (-5, 16], scientific beyond.
    char buffer[64];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (ec != std::errc()) return "NaN";
    std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
    std::string out;
    if (!sci.empty() && sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    if (sci == "inf" || sci == "nan") return out + std::string(sci);
    const std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
    const int length = static_cast<int>(digits.size());
    const int k = exponent - (length - 1);  // value = digits * 10^k
    const int kk = length + k;              // 10^(kk-1) <= value < 10^kk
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
        out += std::to_string(kk - 1);
    }
    return out;
}

}  // namespace zembrix::desktop::framework
