// The page's update record: its JSON form and the reader of what the page sends back.
#include <gtest/gtest.h>

#include "commands/update_info.hpp"

namespace zembrix::desktop {
namespace {

using commands::update_info_from_json;
using commands::UpdateInfo;
using framework::Json;

// The writer keeps the field order version, installer_url, notes and adds no spaces. A missing
// notes is written as an explicit null, not left out. In the second case the non-ASCII letter
// stays as raw UTF-8, while the quotes and the newline are escaped.
TEST(UpdateInfoJson, IsCompactInFieldOrderWithNullNotes) {
    EXPECT_EQ(commands::to_json(UpdateInfo{"0.5.0", "https://x/s.exe", std::nullopt}).dump(),
              R"({"version":"0.5.0","installer_url":"https://x/s.exe","notes":null})");
    EXPECT_EQ(commands::to_json(UpdateInfo{"1", "u", "Línea \"nueva\"\n"}).dump(),
              R"({"version":"1","installer_url":"u","notes":"Línea \"nueva\"\n"})");
}

// In the object form, key order does not matter, notes may be absent or null, and unknown keys are
// ignored whatever their value. The array form is positional: version, installer_url, notes.
TEST(UpdateInfoReader, AcceptsTheObjectAndTheArrayForms) {
    struct Case {
        const char* json;
        UpdateInfo expected;
    };
    const std::vector<Case> cases = {
        {R"({"version":"0.5.0","installer_url":"http://h/i.exe","notes":"n"})",
         {"0.5.0", "http://h/i.exe", "n"}},
        {R"({"installer_url":"u","version":"v"})", {"v", "u", std::nullopt}},
        {R"({"version":"v","installer_url":"u","notes":null,"extra":[1,{}]})",
         {"v", "u", std::nullopt}},
        {R"(["v","u","n"])", {"v", "u", "n"}},
        {R"(["v","u",null])", {"v", "u", std::nullopt}},
    };
    // The streamed JSON text labels whichever case fails.
    for (const auto& c : cases)
        EXPECT_EQ(update_info_from_json(Json::parse(c.json)), c.expected) << c.json;
}

// The reader reports a single error, and these cases fix which check wins. In an object, the type
// errors come before the missing-field errors. For example, {"notes":{}} reports the map, not the
// missing version, and the keys are checked in alphabetical order. In an array, the elements are
// type-checked in turn before the length. So [1,"u"] fails on the 1, not on having two elements,
// and ["v","u",1.5,"x"] fails on 1.5 before the count of four.
TEST(UpdateInfoReader, RefusesWithTheFirstMessageInItsOrder) {
    struct Case {
        const char* json;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"null", "invalid type: null, expected struct UpdateInfo"},
        {"\"0.5.0\"", "invalid type: string \"0.5.0\", expected struct UpdateInfo"},
        {"5", "invalid type: integer `5`, expected struct UpdateInfo"},
        {"true", "invalid type: boolean `true`, expected struct UpdateInfo"},
        {"{}", "missing field `version`"},
        {R"({"version":"v"})", "missing field `installer_url`"},
        {R"({"installer_url":"u"})", "missing field `version`"},
        {R"({"version":1,"installer_url":"u"})", "invalid type: integer `1`, expected a string"},
        {R"({"version":"v","installer_url":null})", "invalid type: null, expected a string"},
        {R"({"version":"v","installer_url":"u","notes":5})",
         "invalid type: integer `5`, expected a string"},
        {R"({"version":"v","installer_url":"u","notes":[]})",
         "invalid type: sequence, expected a string"},
        // Keys in alphabetical order: installer_url, notes, version.
        {R"({"version":1,"notes":2,"installer_url":3})",
         "invalid type: integer `3`, expected a string"},
        {R"({"version":1,"notes":2})", "invalid type: integer `2`, expected a string"},
        {R"({"version":false})", "invalid type: boolean `false`, expected a string"},
        {R"({"notes":{}})", "invalid type: map, expected a string"},
        {"[]", "invalid length 0, expected struct UpdateInfo with 3 elements"},
        {R"(["v","u"])", "invalid length 2, expected struct UpdateInfo with 3 elements"},
        {R"(["v","u",null,"x"])", "invalid length 4, expected fewer elements in array"},
        {R"([1,"u"])", "invalid type: integer `1`, expected a string"},
        {R"(["v","u",1.5,"x"])", "invalid type: floating point `1.5`, expected a string"},
        {R"(["v",null,null])", "invalid type: null, expected a string"},
    };
    for (const auto& c : cases) {
        const auto result = update_info_from_json(Json::parse(c.json));
        // The assertion stops this case before error() could be read from a result that succeeded.
        ASSERT_FALSE(result) << c.json;
        EXPECT_EQ(result.error(), c.message) << c.json;
    }
}

}  // namespace
}  // namespace zembrix::desktop
