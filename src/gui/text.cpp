// Unicode white space and lower-casing through GLib's character tables.
#include "gui/text.hpp"

#include <glib.h>

#include <algorithm>

namespace zembrix::gui {
namespace {

// Length of the character at the start of `text` when it is white space, else 0.
std::size_t leading_space(std::string_view text) {
    const gunichar c = g_utf8_get_char_validated(text.data(), static_cast<gssize>(text.size()));
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return 0;
    if (!g_unichar_isspace(c) && c != 0x85) return 0;
    return static_cast<std::size_t>(g_utf8_next_char(text.data()) - text.data());
}

// Length of the character at the end of `text` when it is white space, else 0.
std::size_t trailing_space(std::string_view text) {
    std::size_t start = text.size() - 1;
    for (int steps = 0;
         start > 0 && steps < 3 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80;
         ++steps)
        --start;
    const std::string_view last = text.substr(start);
    const std::size_t length = leading_space(last);
    return length == last.size() ? length : 0;
}

}  // namespace

std::string_view trim_whitespace(std::string_view text) {
    while (!text.empty()) {
        const std::size_t n = leading_space(text);
        if (n == 0) break;
        text.remove_prefix(n);
    }
    while (!text.empty()) {
        const std::size_t n = trailing_space(text);
        if (n == 0) break;
        text.remove_suffix(n);
    }
    return text;
}

std::string to_lower(std::string_view text) {
    std::string lowered;
    // Valid runs go through GLib's case mapping; invalid bytes pass unchanged.
    while (!text.empty()) {
        const gchar* end = nullptr;
        g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &end);
        const std::size_t valid = static_cast<std::size_t>(end - text.data());
        if (valid > 0) {
            gchar* lower = g_utf8_strdown(text.data(), static_cast<gssize>(valid));
            lowered += lower;
            g_free(lower);
        }
        if (valid < text.size()) lowered += text[valid];
        text.remove_prefix(std::min(text.size(), valid + 1));
    }
    return lowered;
}

}  // namespace zembrix::gui
