// The strict manifest reader: accepted shapes, and each failure with its wording and position.
#include <gtest/gtest.h>

#include "core/utf8.hpp"
#include "updater/manifest.hpp"

namespace zembrix::updater {
namespace {

// Checks deserialize_update_manifest on JSON bodies. It covers accepted documents with the
// manifest each yields, refused documents with their exact message including the 1-based line and
// column, and syntax errors. For syntax errors the wording comes from the JSON library, while the
// position is added by the reader. Each case table is walked in a loop, and a failure prints the
// offending body. Accepted pairs a body with its expected manifest; Refused pairs a body with the
// expected message or a part of it.
struct Accepted {
    std::string body;
    UpdateManifest expected;
};

// A manifest is either an object with version, installer_url and optional notes in any order, or a
// three-element array in that order. A null notes becomes nullopt, surrounding whitespace is
// allowed, and escapes including a surrogate pair decode to UTF-8.
TEST(DeserializeUpdateManifest, AcceptedDocuments) {
    const Accepted cases[] = {
        {R"({"version":"0.5.0","installer_url":"https://h/i.exe","notes":"Faster"})",
         {"0.5.0", "https://h/i.exe", "Faster"}},
        {R"({"installer_url":"u","version":"0.5.0"})", {"0.5.0", "u", std::nullopt}},
        {R"({"version":"0.5.0","installer_url":"u","notes":null})", {"0.5.0", "u", std::nullopt}},
        {" \t\r\n{\"version\":\"1\",\"installer_url\":\"u\"}\n\r\t ", {"1", "u", std::nullopt}},
        // Unknown members are skipped whatever they hold, also when repeated.
        {R"({"x":{"version":1,"a":[1,{"b":null}]},"version":"2","x":[[]],"installer_url":"u",)"
         R"("Version":7,"size":1.5e3,"ok":true})",
         {"2", "u", std::nullopt}},
        {R"(["0.5.0","u","n"])", {"0.5.0", "u", "n"}},
        {R"(["0.5.0","u",null])", {"0.5.0", "u", std::nullopt}},
        {R"({"version":"caf\u00e9 \ud83d\ude00","installer_url":"u"})",
         {"caf\xC3\xA9 \xF0\x9F\x98\x80", "u", std::nullopt}},
    };
    // ASSERT stops at the first body that fails to parse and prints it with the reader's message.
    for (const auto& c : cases) {
        const auto manifest = deserialize_update_manifest(c.body);
        ASSERT_TRUE(manifest) << c.body << ": " << manifest.error().message();
        EXPECT_EQ(*manifest, c.expected) << c.body;
    }
}

struct Refused {
    std::string body;
    std::string message;
};

// Every refusal has no causes. The column points at the last character read when the fault was
// seen. In {"version":"0.5.0"} the closing brace is column 19, where installer_url is found
// missing; in the first case, column 28 is the closing quote of the second version key.
TEST(DeserializeUpdateManifest, RefusedDocuments) {
    const Refused cases[] = {
        {R"({"version":"0.5.0","version":"1","installer_url":"u"})",
         "duplicate field `version` at line 1 column 28"},
        {R"({"version":"0.5.0","installer_url":"u","notes":null,"notes":"x"})",
         "duplicate field `notes` at line 1 column 59"},
        {R"({"version":"0.5.0"})", "missing field `installer_url` at line 1 column 19"},
        {R"({})", "missing field `version` at line 1 column 2"},
        {"{\n  \"version\": \"0.5.0\"\n}", "missing field `installer_url` at line 3 column 1"},
        {R"({"version":5,"installer_url":"u"})",
         "invalid type: integer `5`, expected a string at line 1 column 12"},
        {R"({"version":-12 ,"installer_url":"u"})",
         "invalid type: integer `-12`, expected a string at line 1 column 14"},
        {R"({"version":0.5,"installer_url":"u"})",
         "invalid type: floating point `0.5`, expected a string at line 1 column 14"},
        {R"({"version":"1","installer_url":true})",
         "invalid type: boolean `true`, expected a string at line 1 column 35"},
        {R"({"version":null,"installer_url":"u"})",
         "invalid type: null, expected a string at line 1 column 15"},
        {R"({"version":"1","installer_url":"u","notes":{}})",
         "invalid type: map, expected a string at line 1 column 44"},
        {R"({"version":["1"],"installer_url":"u"})",
         "invalid type: sequence, expected a string at line 1 column 12"},
        {R"([])",
         "invalid length 0, expected struct UpdateManifest with 3 elements at line 1 column 2"},
        {R"(["0.5.0","u"])",
         "invalid length 2, expected struct UpdateManifest with 3 elements at line 1 column 13"},
        {R"(["0.5.0","u",null,1])", "trailing characters at line 1 column 19"},
        {R"(["0.5.0","u",null,"x"])", "trailing characters at line 1 column 21"},
        {R"([5,"u",null])", "invalid type: integer `5`, expected a string at line 1 column 2"},
        {R"("x\"y")",
         "invalid type: string \"x\\\"y\", expected struct UpdateManifest at line 1 column 6"},
        {"5", "invalid type: integer `5`, expected struct UpdateManifest at line 1 column 1"},
        {"null", "invalid type: null, expected struct UpdateManifest at line 1 column 4"},
        {"false",
         "invalid type: boolean `false`, expected struct UpdateManifest at line 1 column 5"},
    };
    for (const auto& c : cases) {
        const auto manifest = deserialize_update_manifest(c.body);
        ASSERT_FALSE(manifest) << c.body;
        EXPECT_EQ(manifest.error().message(), c.message) << c.body;
        // Type, length and field errors carry all their detail in the message itself, never in
        // causes.
        EXPECT_TRUE(manifest.error().causes().empty());
    }
}

// Syntax failures keep the JSON library's wording; the position is the reader's own.
TEST(DeserializeUpdateManifest, SyntaxFailuresCarryTheirPosition) {
    const Refused cases[] = {
        {"", " at line 1 column 1"},
        {"  \n ", " at line 2 column 2"},
        {"\xEF\xBB\xBF{\"version\":\"1\",\"installer_url\":\"u\"}",
         "unexpected byte-order mark at line 1 column 1"},
        {R"({"version":"1","installer_url":"u"} x)", " at line 1 column 37"},
        {R"({"version":"1","installer_url":"u"}{})", " at line 1 column 36"},
        {"{\"version\":\"1\",\n\"installer_url\":\"u\",}", " at line 2 column 21"},
        {R"({"version":"1","installer_url":"u")", " at line 1 column 35"},
        {"{\"version\":\"\xFF\",\"installer_url\":\"u\"}", " at line 1 column 13"},
        {R"({"version":"\ud800","installer_url":"u"})", " at line 1 column"},
        {R"({"version":tru})", " at line 1 column 15"},
        {"{\"version\":\"1\" /* c */,\"installer_url\":\"u\"}", " at line 1 column 16"},
    };
    for (const auto& c : cases) {
        const auto manifest = deserialize_update_manifest(c.body);
        ASSERT_FALSE(manifest) << c.body;
        const std::string& message = manifest.error().message();
        EXPECT_NE(message.find(c.message), std::string::npos) << c.body << " -> " << message;
        // Neither the library's exception prefix nor its last-read excerpt may reach the message.
        EXPECT_EQ(message.find("json.exception"), std::string::npos) << message;
        EXPECT_EQ(message.find("last read"), std::string::npos) << message;
        // The message must be valid UTF-8 even when the body held an invalid byte, as in the case
        // with a raw 0xFF inside the version string.
        EXPECT_FALSE(validate_utf8(message)) << message;
        EXPECT_LT(message.find(" at line "), message.size());
    }
}

}  // namespace
}  // namespace zembrix::updater
