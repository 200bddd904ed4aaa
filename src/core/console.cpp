#include "core/console.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <ctime>

#include "core/utf8.hpp"

namespace zembrix {
namespace {

// U+0080 to U+009F in UTF-8: 0xC2 followed by 0x80 to 0x9F.
bool is_c1_at(std::string_view text, std::size_t i) {
    return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
           static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
           static_cast<unsigned char>(text[i + 1]) >= 0x80;
}

bool is_c0_or_delete(char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

// The bidirectional control that starts at `i` (U+061C, U+200E, U+200F, U+202A to U+202E,
// U+2066 to U+2069, three bytes each but the first, two), or 0: a terminal that applies them
// shows the rest of a name reordered.
char32_t bidi_control_at(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t at) {
        return at < text.size() ? static_cast<unsigned char>(text[at]) : 0u;
    };
    if (byte(i) == 0xD8 && byte(i + 1) == 0x9C) return 0x061C;
    if (byte(i) != 0xE2 || (byte(i + 1) != 0x80 && byte(i + 1) != 0x81)) return 0;
    const char32_t code = 0x2000 + ((byte(i + 1) & 0x3F) << 6) + (byte(i + 2) & 0x3F);
    const bool marks = code == 0x200E || code == 0x200F;
    const bool embeddings = code >= 0x202A && code <= 0x202E;
    const bool isolates = code >= 0x2066 && code <= 0x2069;
    return (byte(i + 2) & 0xC0) == 0x80 && (marks || embeddings || isolates) ? code : 0;
}

bool needs_escapes(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (is_c0_or_delete(text[i]) || is_c1_at(text, i) || bidi_control_at(text, i) != 0)
            return true;
    return false;
}

void write_line(std::string_view line) {
    // A closed pipe must not end whichever program prints: SIGPIPE is held back on this
    // thread for the write, and one the write raised is taken off again.
    sigset_t pipe_signal;
    sigset_t previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);

    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    std::clearerr(stdout);

    if (!sigismember(&previous, SIGPIPE)) {
        sigset_t pending;
        if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
            const timespec no_wait{};
            sigtimedwait(&pipe_signal, nullptr, &no_wait);
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

std::string console_escaped(std::string_view text) {
    if (validate_utf8(text)) return console_escaped(utf8_lossy(text));
    if (!needs_escapes(text)) return std::string(text);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (const char32_t bidi = bidi_control_at(text, i); bidi != 0) {
            out += "\\u{";
            for (int shift = bidi > 0xFFF ? 12 : 8; shift >= 0; shift -= 4)
                out += kHex[(bidi >> shift) & 15];
            out += '}';
            i += bidi == 0x061C ? 1 : 2;
        } else if (is_c1_at(text, i)) {
            const auto code = static_cast<unsigned char>(text[++i]);
            out += "\\u{";
            out += kHex[code >> 4];
            out += kHex[code & 15];
            out += '}';
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (is_c0_or_delete(text[i])) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += text[i];
        }
    }
    return out;
}

void print_line(std::string_view line) {
    if (validate_utf8(line) || needs_escapes(line)) return write_line(console_escaped(line));
    write_line(line);
}

void print_lines(std::string_view text) {
    write_line(text);
}

}  // namespace zembrix
