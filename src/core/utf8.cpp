// Validation follows the standard's "maximal subpart" rule, so error lengths and the
// replacement characters of lossy conversion agree with other UTF-8 tooling.
#include "core/utf8.hpp"

namespace zembrix {
namespace {

// Length of the valid sequence starting at `i`, or the error it starts.
struct Step {
    std::size_t length;  // valid sequence length when ok
    bool ok;
    std::optional<std::size_t> error_len;
};

Step step_at(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char first = byte(i);
    if (first < 0x80) return {1, true, {}};
    std::size_t width;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (first >= 0xC2 && first <= 0xDF) {
        width = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        width = 3;
        if (first == 0xE0) lo = 0xA0;
        if (first == 0xED) hi = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        width = 4;
        if (first == 0xF0) lo = 0x90;
        if (first == 0xF4) hi = 0x8F;
    } else {
        return {0, false, 1};
    }
    for (std::size_t k = 1; k < width; ++k) {
        if (i + k >= s.size()) return {0, false, std::nullopt};
        const unsigned char c = byte(i + k);
        const unsigned char low = k == 1 ? lo : 0x80;
        const unsigned char high = k == 1 ? hi : 0xBF;
        if (c < low || c > high) return {0, false, k};
    }
    return {width, true, {}};
}

}  // namespace

std::string Utf8Error::text() const {
    if (error_len)
        return "invalid utf-8 sequence of " + std::to_string(*error_len) + " bytes from index " +
               std::to_string(valid_up_to);
    return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
}

std::optional<Utf8Error> validate_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Fast path over ASCII runs.
        while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
        if (i == bytes.size()) break;
        const Step step = step_at(bytes, i);
        if (!step.ok) return Utf8Error{i, step.error_len};
        i += step.length;
    }
    return std::nullopt;
}

std::string utf8_lossy(std::string_view bytes) {
    if (!validate_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t i = 0;
    while (i < bytes.size()) {
        const Step step = step_at(bytes, i);
        if (step.ok) {
            out.append(bytes.substr(i, step.length));
            i += step.length;
        } else {
            out.append("\xEF\xBF\xBD");
            // An incomplete sequence at the end is one replacement for all that remains.
            i = step.error_len ? i + *step.error_len : bytes.size();
        }
    }
    return out;
}

}  // namespace zembrix
