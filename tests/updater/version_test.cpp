// Version texts as servers write them, and which of them count as newer than this program.
#include <gtest/gtest.h>

#include "core/version.hpp"
#include "updater/version.hpp"

namespace zembrix::updater {
namespace {

// Only a run of ASCII digits at the very start counts, so a leading "v" or space yields nothing.
TEST(LeadingDigits, TakesOnlyTheDigitPrefix) {
    EXPECT_EQ(leading_digits(""), "");
    EXPECT_EQ(leading_digits("123"), "123");
    EXPECT_EQ(leading_digits("12ab3"), "12");
    EXPECT_EQ(leading_digits("v1"), "");
    EXPECT_EQ(leading_digits(" 1"), "");
    EXPECT_EQ(leading_digits("\xD9\xA3"), "");  // a non-ASCII digit is no digit
}

TEST(ParseVersion, Table) {
    struct Case {
        const char* text;
        VersionTriple expected;
    };
    // Each dot-separated part gives its leading digits, and a missing or digitless part reads as
    // 0. Parts past the third are ignored. A part above 18446744073709551615, the largest 64-bit
    // unsigned value, reads as 0.
    const Case cases[] = {
        {"0.4.0", {0, 4, 0}},
        {"1.2.3-beta", {1, 2, 3}},
        {"v1.2.3", {0, 2, 3}},
        {"1.2", {1, 2, 0}},
        {"01.4", {1, 4, 0}},
        {" 1.0.0", {0, 0, 0}},
        {"0.4.0.9", {0, 4, 0}},
        {"", {0, 0, 0}},
        {"..5", {0, 0, 5}},
        {"abc", {0, 0, 0}},
        {"18446744073709551615.1", {18446744073709551615u, 1, 0}},
        {"18446744073709551616.1", {0, 1, 0}},
        {"99999999999999999999.9.9", {0, 9, 9}},
        {"1.2.3.4.5", {1, 2, 3}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.expected) << c.text;
}

TEST(ParseVersion, NewerThanBuiltInVersion) {
    const VersionTriple current = parse_version(kVersion);
    // The fixed lists below are newer or not only relative to 0.4.0.
    EXPECT_EQ(current, (VersionTriple{0, 4, 0}));
    // "v0.5.0" is newer because the "v" zeroes only the major part, which leaves 0.5.0.
    for (const char* newer : {"0.4.1", "0.5", "1", "v0.5.0"})
        EXPECT_GT(parse_version(newer), current) << newer;
    // "0.4.0-rc2" equals 0.4.0 once its suffix is dropped, and the overflowing major part makes
    // that huge text 0.0.0.
    for (const char* not_newer : {"0.4.0", "0.4.0-rc2", "abc", "0.3.9", "99999999999999999999.0.0"})
        EXPECT_LE(parse_version(not_newer), current) << not_newer;
}

}  // namespace
}  // namespace zembrix::updater
