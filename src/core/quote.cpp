/*
 * Gives a debug form of a text: invalid UTF-8 is replaced first, then the text is walked one code
 * point at a time, escaping quotes, backslashes and controls and copying every other character's
 * bytes unchanged.
 */
#include "core/quote.hpp"

#include <cstdint>
#include <cstdio>

#include "core/utf8.hpp"

namespace zembrix {
namespace {

// Decodes the code point at `i` of valid UTF-8 and advances `i` past it.
std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char first = byte(i);
    if (first < 0x80) {
        ++i;
        return first;
    }
    // The lead byte gives the width: 0xF0 and above means four bytes, 0xE0 and above three,
    // otherwise two. This holds only for valid input, which utf8_lossy guarantees here.
    const std::size_t width = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
    // The mask keeps the lead byte's payload bits: for width 3, 0x7F >> 3 is 0x0F, so 0xE2
    // contributes 2.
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
                    // Copies the character's own bytes, from start to i, so multi-byte characters
                    // come out unchanged.
                    out.append(valid, start, i - start);
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace zembrix
