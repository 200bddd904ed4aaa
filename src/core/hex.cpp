/*
 * Turns bytes into lower-case hexadecimal, high nibble first, either appended to a caller's string
 * or as a new string.
 */
#include "core/hex.hpp"

namespace zembrix {

void append_hex(std::string& text, std::span<const std::byte> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    // Reserving two digits per byte once keeps the loop from reallocating.
    text.reserve(text.size() + 2 * bytes.size());
    for (std::byte b : bytes) {
        const auto v = static_cast<unsigned>(b);
        text.push_back(digits[v >> 4]);
        text.push_back(digits[v & 0xF]);
    }
}

std::string hex_text(std::span<const std::byte> bytes) {
    std::string text;
    append_hex(text, bytes);
    return text;
}

}  // namespace zembrix
