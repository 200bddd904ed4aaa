// UTF-8 validation with the error positions users see, and lossy conversion for display.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zembrix {

// Where a byte string stops being valid UTF-8. `error_len` is the length of the invalid
// sequence (1 to 3), or empty when the input ends inside an otherwise valid sequence.
struct Utf8Error {
    std::size_t valid_up_to = 0;
    std::optional<std::size_t> error_len;

    // "invalid utf-8 sequence of <n> bytes from index <i>" or
    // "incomplete utf-8 byte sequence from index <i>".
    std::string text() const;
};

// Returns the first error, or nothing when `bytes` is valid UTF-8.
std::optional<Utf8Error> validate_utf8(std::string_view bytes);

// `bytes` with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace zembrix
