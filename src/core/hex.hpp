// Lower-case hexadecimal text of bytes, as used for SHA-256 digests.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace zembrix {

// Appends two lower-case hex digits per byte, first byte first.
void append_hex(std::string& text, std::span<const std::byte> bytes);

// The hexadecimal text of `bytes` on its own (64 characters for a SHA-256 digest).
std::string hex_text(std::span<const std::byte> bytes);

}  // namespace zembrix
