// The error value, operating-system texts, ASCII comparison, UTF-8 positions, display paths, hex
// text and the growable buffer.
#include <gtest/gtest.h>

#include <cerrno>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <limits>

#include "core/ascii.hpp"
#include "core/bytes.hpp"
#include "core/console.hpp"
#include "core/display_path.hpp"
#include "core/error.hpp"
#include "core/hex.hpp"
#include "core/siphash.hpp"
#include "core/utf8.hpp"

namespace zembrix {
namespace {

// context makes its argument the new message and moves the old message to the front of the causes,
// ahead of any causes it already had: ("inner", {"root"}) with "outer" gives message "outer" and
// causes {"inner", "root"}.
TEST(Error, ContextMovesMessageToFirstCause) {
    const Error inner("inner", {"root"});
    const Error outer = inner.context("outer");
    EXPECT_EQ(outer.message(), "outer");
    EXPECT_EQ(outer.causes(), (std::vector<std::string>{"inner", "root"}));
}

// The expected text is the system's wording for ENOENT followed by its number as "(os error 2)";
// os_error_with_context keeps the caller's words as the message and that text as the only cause.
TEST(Error, OsErrorText) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    const Error e = os_error_with_context("failed to open x", ENOENT);
    EXPECT_EQ(e.message(), "failed to open x");
    EXPECT_EQ(e.causes(), (std::vector<std::string>{"No such file or directory (os error 2)"}));
}

// One input and the exact text its error must produce, compared as a whole string.
struct Utf8Case {
    std::string bytes;
    std::string error;  // empty when valid
};

// Overlong forms (C0 80, E0 80 80), a surrogate (ED A0 80) and a code point above U+10FFFF (F4 90
// 80 80) fail at their first byte with length 1. A valid prefix broken by a wrong byte counts the
// prefix, so E2 82 before 'z' gives 2 bytes from index 1. Input that ends inside a sequence is
// reported as incomplete instead.
TEST(Utf8, ErrorPositionsAndLengths) {
    const std::vector<Utf8Case> cases = {
        {"plain ascii", ""},
        {"caf\xC3\xA9", ""},
        {"\xF0\x9F\x98\x80", ""},
        {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"x\xE2\x82z", "invalid utf-8 sequence of 2 bytes from index 1"},
        {"\xF0\x9F\x98z", "invalid utf-8 sequence of 3 bytes from index 0"},
        {"ok\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
        {"\xF0", "incomplete utf-8 byte sequence from index 0"},
        {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
    };
    for (const auto& c : cases) {
        const auto error = validate_utf8(c.bytes);
        // A valid input yields no error, which maps to "", so one comparison covers both outcomes.
        EXPECT_EQ(error ? error->text() : "", c.error) << c.bytes;
    }
}

// Each invalid stretch, a stray byte or a cut multibyte prefix alike, becomes one U+FFFD (EF BF
// BD), not one per byte; display_path applies the same replacement to path bytes.
TEST(Utf8, LossyReplacesEachMaximalSubpart) {
    EXPECT_EQ(utf8_lossy("a\xFF"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(utf8_lossy("\xE2\x82z"), "\xEF\xBF\xBDz");
    EXPECT_EQ(utf8_lossy("end\xF0\x9F"), "end\xEF\xBF\xBD");
    EXPECT_EQ(display_path(std::filesystem::path("dir/\xFFname")), "dir/\xEF\xBF\xBDname");
}

// Names longer than kLongestShownName (4096 bytes here) are cut to leave 3 bytes for the ellipsis,
// backing off to where a character begins: 4097 'a' becomes 4093 'a' plus the ellipsis, 4096
// bytes.
TEST(DisplayName, CutsLongNamesWhereACharacterBegins) {
    const std::string e_acute = "\xC3\xA9";   // two bytes
    const std::string euro = "\xE2\x82\xAC";  // three
    const std::string ellipsis = "\xE2\x80\xA6";
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    // A 4096-byte name is kept whole, so the limit is inclusive. The euro sign in the three-byte
    // case occupies bytes 4092 to 4094, past the 4093-byte cut, so the cut falls back to 4092.
    const std::vector<Case> cases = {
        {"short", "a/b.txt", "a/b.txt"},
        {"exactly the limit", std::string(4096, 'a'), std::string(4096, 'a')},
        {"one byte over", std::string(4097, 'a'), std::string(4093, 'a') + ellipsis},
        // 4093 bytes of two-byte characters end inside one: it goes whole.
        {"two-byte characters",
         [&] {
             std::string t;
             for (int i = 0; i < 3000; ++i) t += e_acute;
             return t;
         }(),
         [&] {
             std::string t;
             // 2046 characters of two bytes make 4092 bytes; a 2047th would end at byte 4094, past
             // the 4093 left before the ellipsis.
             for (int i = 0; i < 2046; ++i) t += e_acute;
             return t + ellipsis;
         }()},
        {"a three-byte character across the cut", std::string(4092, 'a') + euro + "tail",
         std::string(4092, 'a') + ellipsis},
        // Each byte that is no UTF-8 shows as three: a name of them is cut after its
        // replacements.
        {"no UTF-8", std::string(2000, '\xFF'),
         [&] {
             std::string t;
             // Each 0xFF becomes three bytes, so 1364 of them make 4092 bytes and a 1365th would
             // overrun 4093.
             for (int i = 0; i < 1364; ++i) t += "\xEF\xBF\xBD";
             return t + ellipsis;
         }()},
        {"a control byte name with ../",
         [] {
             std::string t;
             // Each unit is four bytes. The cut keeps 1023 whole units (4092 bytes) and the one
             // control byte that still fits (4093), then adds the ellipsis. Control bytes and
             // "../" pass through unchanged here.
             for (int i = 0; i < 300000; ++i) t += "\x01../";
             return t;
         }(),
         [&] {
             std::string t;
             for (int i = 0; i < 1023; ++i) t += "\x01../";
             return t + "\x01" + ellipsis;
         }()},
    };
    // Each case also checks that display_path agrees, that the result is valid UTF-8 within the
    // limit, and that shown text fed back in returns unchanged.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shown = display_name(c.text);
        EXPECT_LE(shown.size(), kLongestShownName);
        EXPECT_FALSE(validate_utf8(shown).has_value());
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(display_path(std::filesystem::path(c.text)), c.shown);
        // Shown once, a name is shown the same again.
        EXPECT_EQ(display_name(shown), shown);
    }
    // The whole path, for values handed on: never cut.
    EXPECT_EQ(path_text(std::filesystem::path(std::string(5000, 'p'))), std::string(5000, 'p'));
    // A limit of 5 keeps 5 − 3 = 2 bytes before the ellipsis; a limit of 2 leaves no room for the
    // ellipsis, so nothing is shown.
    EXPECT_EQ(cut_text("abcdef", 5), "ab" + ellipsis);
    EXPECT_EQ(cut_text("abcdef", 2), "");
}

// append_hex adds to the text it is given rather than replacing it, as the leading "x" shows.
TEST(Hex, LowerCaseTwoDigitsPerByte) {
    std::array<std::byte, 32> zero{};
    EXPECT_EQ(hex_text(zero), std::string(64, '0'));
    const std::array<std::byte, 3> bytes{std::byte{0xAB}, std::byte{0x01}, std::byte{0xF0}};
    std::string text = "x";
    append_hex(text, bytes);
    EXPECT_EQ(text, "xab01f0");
}

}  // namespace
}  // namespace zembrix

namespace zembrix {
namespace {

// The message is bytes 0, 1, 2, … cut to each listed length; lengths 7, 8, 15 and 16 fall on both
// sides of 8-byte word boundaries.
TEST(SipHash, MatchesTheReferenceVectorsInAnyPieces) {
    // The authors' vectors: key 00..0f, messages 00, 01, ... of each length.
    const SipKey key{0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};
    std::vector<std::byte> message;
    for (int i = 0; i < 64; ++i) message.push_back(static_cast<std::byte>(i));
    const std::vector<std::pair<std::size_t, std::uint64_t>> vectors = {
        {0, 0x726fdb47dd0e0e31ull},  {1, 0x74f839c593dc67fdull},  {7, 0xab0200f58b01d137ull},
        {8, 0x93f5f5799a932462ull},  {15, 0xa129ca6149be45e5ull}, {16, 0x3f2acc7f57c29bdbull},
        {63, 0x958a324ceb064572ull},
    };
    for (const auto& [length, expected] : vectors) {
        SCOPED_TRACE(length);
        const std::span<const std::byte> bytes(message.data(), length);
        EXPECT_EQ(siphash(key, bytes), expected);
        // Cut points run from 0 in steps of 3, so update must accept empty spans and carry a
        // partial word across calls, and still match the one-call result.
        for (std::size_t cut = 0; cut <= length; cut += 3) {
            SipHasher pieces(key);
            pieces.update(bytes.first(cut));
            pieces.update(bytes.subspan(cut));
            EXPECT_EQ(pieces.finish(), expected);
        }
    }
    // On the same 64 bytes, the process key gives a different hash from the fixed test key.
    EXPECT_NE(siphash(process_sip_key(), std::span(message)), siphash(key, std::span(message)));
}

// The child's stdout is a pipe with no reader, and SIGPIPE is reset to its default so an unhandled
// write would kill it. Exit code 7 shows that print_line returned.
TEST(PrintLine, AClosedPipeDropsTheLineInsteadOfEndingTheProgram) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);  // nobody can ever read: the write raises SIGPIPE
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::signal(SIGPIPE, SIG_DFL);
        print_line("nobody reads this");
        ::_exit(7);
    }
    ::close(fds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // If the child did not exit normally, a signal ended it; the message names that signal.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(ConsoleEscaped, ControlCharactersBecomeVisibleAndNothingElseChanges) {
    const struct {
        std::string text, shown;
    } cases[] = {
        {"plain/name with spaces.txt", "plain/name with spaces.txt"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 back\\slash",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 back\\slash"},
        // A title change, then a colour: the terminal gets neither.
        {"\x1b]0;TITLE\x07\x1b[31mred", "\\x1b]0;TITLE\\x07\\x1b[31mred"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
        // U+0080 to U+009F (the 8-bit CSI among them); U+00A0 right after them is printable.
        {"\xC2\x80\xC2\x9B\xC2\x9F\xC2\xA0", "\\u{80}\\u{9b}\\u{9f}\xC2\xA0"},
        // Bytes that are no UTF-8 (a lone 0x9B is the 8-bit CSI) show as U+FFFD, as paths do.
        {"bad\x9B[31m\xFF", "bad\xEF\xBF\xBD[31m\xEF\xBF\xBD"},
        // The bidirectional controls, which would show "evil\u202etxt.exe" as evilexe.txt;
        // their printable neighbours (U+200D, U+2029, U+202F, U+2065, U+206A) stay as they are.
        {"evil\xE2\x80\xAEtxt.exe", "evil\\u{202e}txt.exe"},
        {"\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F", "\\u{61c}\\u{200e}\\u{200f}"},
        {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD",
         "\\u{202a}\\u{202b}\\u{202c}\\u{202d}"},
        {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
         "\\u{2066}\\u{2067}\\u{2068}\\u{2069}"},
        {"\xE2\x80\x8D\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xD8\x9B",
         "\xE2\x80\x8D\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xD8\x9B"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(console_escaped(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace zembrix

namespace zembrix {
namespace {

// One byte per 4096-byte page is tagged with its page index (i >> 12), so a page lost or reordered
// in a move shows in the check below.
TEST(GrowableBuffer, KeepsItsBytesWhenItMustMove) {
    GrowableBuffer buffer;
    ASSERT_TRUE(buffer.reserve(1000));
    const std::size_t capacity = buffer.capacity();
    for (std::size_t i = 0; i < capacity; i += 4096) buffer.data()[i] = std::byte(i >> 12);
    buffer.resize(capacity);
    // Something mapped right behind the buffer keeps it from growing in place.
    void* blocker = ::mmap(buffer.data() + capacity, 4096, PROT_NONE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    // MAP_FIXED_NOREPLACE fails rather than replacing a mapping already at that address, so the
    // test stops here if that space was taken.
    ASSERT_NE(blocker, MAP_FAILED);
    const std::byte* before = buffer.data();
    int moves = 0;
    buffer.on_move([&] {
        ++moves;
        // Called while the bytes are still at their old place.
        EXPECT_EQ(buffer.data(), before);
    });
    // One byte past the blocked end forces the buffer to relocate, and the callback must run
    // exactly once.
    ASSERT_TRUE(buffer.reserve(capacity + 1));
    ::munmap(blocker, 4096);
    EXPECT_EQ(moves, 1);
    EXPECT_NE(buffer.data(), before);
    EXPECT_GE(buffer.capacity(), capacity + 1);
    EXPECT_EQ(buffer.size(), capacity);
    for (std::size_t i = 0; i < capacity; i += 4096)
        ASSERT_EQ(buffer.data()[i], std::byte(i >> 12)) << i;
    // The new part is writable too, and on a huge-page boundary like the old.
    buffer.data()[buffer.capacity() - 1] = std::byte{1};
    // The buffer's start is aligned to detail::kHugePage.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % detail::kHugePage, 0u);
}

// A failed reserve leaves an empty buffer null and leaves an existing allocation at the same
// address.
TEST(GrowableBuffer, RefusesWhatTheSystemCannotGive) {
    GrowableBuffer buffer;
    EXPECT_FALSE(buffer.reserve(std::size_t{1} << 62));
    EXPECT_EQ(buffer.data(), nullptr);
    ASSERT_TRUE(buffer.reserve(10));
    const std::byte* kept = buffer.data();
    EXPECT_FALSE(buffer.reserve(std::size_t{1} << 62));
    EXPECT_EQ(buffer.data(), kept);
}

TEST(GrowableBuffer, ReservesExactlyAndKeepsItsBytesWhenMoved) {
    GrowableBuffer buffer;
    EXPECT_FALSE(buffer.reserve_exact(std::numeric_limits<std::size_t>::max()));
    // reserve_exact rounds up to whole huge pages: three pages plus one byte gives four.
    ASSERT_TRUE(buffer.reserve_exact(3 * detail::kHugePage + 1));
    EXPECT_EQ(buffer.capacity(), 4 * detail::kHugePage);
    buffer.data()[0] = std::byte{42};
    buffer.resize(1);
    const std::byte* at = buffer.data();
    // Moving hands over the mapping at the same address, without relocating it. The source is left
    // with no data and zero capacity.
    GrowableBuffer moved = std::move(buffer);
    EXPECT_EQ(moved.data(), at);
    EXPECT_EQ(moved.bytes().size(), 1u);
    EXPECT_EQ(moved.bytes()[0], std::byte{42});
    EXPECT_EQ(buffer.data(), nullptr);
    EXPECT_EQ(buffer.capacity(), 0u);
}

// Only A–Z and a–z fold. '@'/'`' and '['/'{' differ by the same 0x20 bit as case pairs but are not
// letters, and multibyte Ö/ö stay distinct. Strings of different lengths are never equal.
TEST(Ascii, OnlyAsciiLettersCompareWithoutCase) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    const Case cases[] = {
        {"ZORV", "zorv", true},
        {"Content-Length", "content-length", true},
        {"zorv", "zor", false},
        {"", "", true},
        {"@[", "`{", false},              // one bit apart, but not letters
        {"\xC3\x96", "\xC3\xB6", false},  // Ö and ö: only ASCII is folded
    };
    for (const Case& c : cases)
        EXPECT_EQ(equals_ascii_ignoring_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace zembrix
