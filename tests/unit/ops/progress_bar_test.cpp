// The terminal bar's drawn line and its redraw rate (the drawing itself is tested through a
// pseudo-terminal with the built program).
#include <gtest/gtest.h>

#include "archive/progress_bar.hpp"

namespace zembrix::archive {
namespace {

using detail::redraw_due;
using detail::render_progress_line;

std::string bar(std::size_t done, std::size_t head) {
    return "\x1b[36m" + std::string(done, '=') + std::string(head, '>') + "\x1b[0m\x1b[34m" +
           std::string(40 - done - head, ' ') + "\x1b[0m";
}

TEST(ProgressBarLine, SharesOfTheBar) {
    struct Case {
        std::uint64_t position, length;
        std::size_t done, head;
    };
    const std::vector<Case> cases = {
        {0, 0, 0, 0},  {0, 2, 0, 0},    {1, 2, 20, 1}, {2, 2, 40, 0},
        {1, 3, 13, 1}, {1, 1000, 0, 1}, {5, 2, 40, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(render_progress_line("Packing x", c.position, c.length, 0),
                  "Packing x [" + bar(c.done, c.head) + "] " + std::to_string(c.position) + "/" +
                      std::to_string(c.length))
            << c.position << "/" << c.length;
    }
}

TEST(ProgressBarLine, LongMessagesAreShortenedToTheTerminalWidth) {
    // 47 columns are fixed for "0/0"; one more is kept free so the line never wraps.
    EXPECT_EQ(render_progress_line("Extracting \xC3\xA9t\xC3\xA9.txt", 0, 0, 55),
              "Extract [" + bar(0, 0) + "] 0/0");
    EXPECT_EQ(render_progress_line("\xC3\xA9t\xC3\xA9", 0, 0, 52),
              "\xC3\xA9t\xC3\xA9 [" + bar(0, 0) + "] 0/0");
    EXPECT_EQ(render_progress_line("\xC3\xA9t\xC3\xA9", 0, 0, 51),
              "\xC3\xA9t\xC3\xA9 [" + bar(0, 0) + "] 0/0");
    EXPECT_EQ(render_progress_line("\xC3\xA9t\xC3\xA9", 0, 0, 50),
              "\xC3\xA9t [" + bar(0, 0) + "] 0/0");
    EXPECT_EQ(render_progress_line("Packing", 0, 0, 10), " [" + bar(0, 0) + "] 0/0");
}

TEST(ProgressBarLine, ANameCannotDriveTheTerminalNorBreakTheLine) {
    EXPECT_EQ(render_progress_line("Packing in/\x1b]0;TITLE\x07\nx", 0, 0, 0),
              "Packing in/\\x1b]0;TITLE\\x07\\nx [" + bar(0, 0) + "] 0/0");
    // Shortened after escaping, so an escape is never cut into a raw control character.
    EXPECT_EQ(render_progress_line("ab\x1b", 0, 0, 52), "ab\\x [" + bar(0, 0) + "] 0/0");
}

TEST(ProgressBarRate, AtMostTwentyRedrawsASecond) {
    const auto t = std::chrono::steady_clock::now();
    EXPECT_TRUE(redraw_due(std::nullopt, t));
    EXPECT_FALSE(redraw_due(t, t));
    EXPECT_FALSE(redraw_due(t, t + std::chrono::milliseconds(49)));
    EXPECT_TRUE(redraw_due(t, t + std::chrono::milliseconds(50)));
}

}  // namespace
}  // namespace zembrix::archive
