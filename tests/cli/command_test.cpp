// The error chain's layout and the conversion of parsed values, which the parser itself never
// lets fail, so they are driven here with hand-made values.
#include <gtest/gtest.h>

#include "cli/command.hpp"
#include "cli/error_report.hpp"

namespace zembrix::cli {
namespace {

TEST(RenderError, LayoutOfTheCauses) {
    struct Case {
        Error error;
        std::string text;
    };
    std::vector<std::string> eleven;
    for (int i = 0; i < 11; ++i) eleven.push_back("c" + std::to_string(i));
    const std::vector<Case> cases = {
        {Error("input path does not exist: x"), "Error: input path does not exist: x\n"},
        {Error("failed to open archive a.zorv", {"No such file or directory (os error 2)"}),
         "Error: failed to open archive a.zorv\n\nCaused by:\n    No such file or directory (os "
         "error 2)\n"},
        {Error("outer", {"middle", "inner"}),
         "Error: outer\n\nCaused by:\n    0: middle\n    1: inner\n"},
        // Names from archives and the file system travel in the texts: a line feed or an
        // escape sequence in one is shown, never obeyed, so it cannot fake a line.
        {Error("archive hash mismatch for entry: a\nError: fake"),
         "Error: archive hash mismatch for entry: a\\nError: fake\n"},
        {Error("outer", {"a\nb",
                         "\x1b]0;TITLE\x07"
                         "c"}),
         "Error: outer\n\nCaused by:\n    0: a\\nb\n    1: \\x1b]0;TITLE\\x07c\n"},
        {Error("outer", {"refusing to overwrite existing file: \x1b[2J"}),
         "Error: outer\n\nCaused by:\n    refusing to overwrite existing file: \\x1b[2J\n"},
        {Error("many", eleven),
         "Error: many\n\nCaused by:\n    0: c0\n    1: c1\n    2: c2\n    3: c3\n    4: c4\n    5: "
         "c5\n"
         "    6: c6\n    7: c7\n    8: c8\n    9: c9\n   10: c10\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(render_error(c.error), c.text) << c.error.message();
}

TEST(RenderError, TheWholeErrorIsAtMost64KiB) {
    // Control bytes show as four characters each: many causes of them make far more than the
    // limit once escaped.
    const std::string controls(4096, '\x01');
    const Error error("outer " + controls, std::vector<std::string>(100, controls));
    const std::string text = render_error(error);
    EXPECT_EQ(text.size(), kLongestErrorLine);
    EXPECT_TRUE(text.starts_with("Error: outer \\x01\\x01"));
    EXPECT_TRUE(text.ends_with("\xE2\x80\xA6\n"));
    // One text of any size is cut before it is escaped.
    const std::string huge(64 << 20, '\x1b');
    const std::string one = render_error(Error(huge));
    EXPECT_EQ(one.size(), kLongestErrorLine);
    EXPECT_TRUE(one.starts_with("Error: \\x1b"));
}

TEST(Conversion, EveryFailureOfTheGuard) {
    const auto message = [](ArgMatches m) {
        auto r = cli_from_arg_matches(m);
        return r ? std::string("ok") : r.error().message();
    };
    EXPECT_EQ(message({}), "a subcommand is required but one was not provided");
    EXPECT_EQ(message({SubcommandMatches{"pack", {{"output", "o"}}}}),
              "the following required argument was not provided: input");
    EXPECT_EQ(message({SubcommandMatches{"pack", {{"input", "i"}}}}),
              "the following required argument was not provided: output");
    EXPECT_EQ(message({SubcommandMatches{"unpack", {{"archive", "a"}}}}),
              "the following required argument was not provided: destination");
    EXPECT_EQ(message({SubcommandMatches{"verify", {}}}),
              "the following required argument was not provided: archive");
    EXPECT_EQ(message({SubcommandMatches{"Info", {{"archive", "a"}}}}),
              "the subcommand 'Info' wasn't recognized");
}

TEST(Conversion, PathsAreTakenAsGiven) {
    auto cli = cli_from_arg_matches(
        {SubcommandMatches{"unpack", {{"archive", "../a b.zorv"}, {"destination", "\xFF"}}}});
    ASSERT_TRUE(cli);
    const auto* unpack = std::get_if<Unpack>(&cli->command);
    ASSERT_NE(unpack, nullptr);
    EXPECT_EQ(unpack->archive.native(), "../a b.zorv");
    EXPECT_EQ(unpack->destination.native(), "\xFF");
}

TEST(Definition, SettingsAndSubcommandOrder) {
    const CommandDefinition definition = cli_command();
    EXPECT_EQ(definition.version_line(), "zembrix 0.4.0");
    EXPECT_EQ(definition.author, "VELORANDIX");
    EXPECT_EQ(definition.app->get_name(), "zembrix");
    std::vector<std::string> names;
    for (const CLI::App* sub :
         definition.app->get_subcommands([](const CLI::App*) { return true; }))
        names.push_back(sub->get_name());
    EXPECT_EQ(names, (std::vector<std::string>{"pack", "unpack", "info", "verify", "help"}));
}

}  // namespace
}  // namespace zembrix::cli
