// The command table: names, the quick commands, the start-up state and argument errors.
#include <cstdlib>

#include <gtest/gtest.h>

#include "commands/initial_state.hpp"
#include "router_fixture.hpp"

namespace zembrix::desktop {
namespace {

using testing::error_text;
using testing::Json;
using testing::RouterTest;

TEST_F(RouterTest, AppVersionAnswersBeforeTheRouterReturns) {
    const auto result = call("app_version");
    EXPECT_TRUE(result.handled);
    ASSERT_TRUE(result.reply->answered());
    EXPECT_EQ(result.reply->wait(), Json("0.4.0"));
}

TEST_F(RouterTest, UnknownNamesAreNotHandledAndGetNoReply) {
    for (const char* name : {"Pack", "PACK", "pack ", " pack", "", "appVersion", "inspect",
                             "initial_state\n", "check-update"}) {
        const auto result = call(name);
        EXPECT_FALSE(result.handled) << name;
        EXPECT_FALSE(result.reply->answered()) << name;
    }
    EXPECT_TRUE(dialogs.calls.empty());
}

// Checks argument validation. Each error reads "invalid args `key` for command `name`: reason". A
// missing key, the integer 1 and the string "true" are all refused, so no value is coerced to a
// boolean. Absent arguments (std::nullopt) are reported as a bytes payload.
TEST_F(RouterTest, PickFileReadsZorvOnlyBeforeAnyDialog) {
    EXPECT_EQ(answer("pick_file"),
              error_text("invalid args `zorvOnly` for command `pick_file`: command pick_file "
                         "missing required key zorvOnly"));
    EXPECT_EQ(answer("pick_file", R"({"zorvOnly":1})"),
              error_text("invalid args `zorvOnly` for command `pick_file`: invalid type: integer "
                         "`1`, expected a boolean"));
    EXPECT_EQ(answer("pick_file", R"({"zorvOnly":"true"})"),
              error_text("invalid args `zorvOnly` for command `pick_file`: invalid type: string "
                         "\"true\", expected a boolean"));
    EXPECT_EQ(
        answer("pick_file", std::nullopt),
        error_text("invalid args `zorvOnly` for command `pick_file`: command pick_file "
                   "expected a value for key zorvOnly but the IPC call used a bytes payload"));
    // Every refusal happens before the dialog is opened, so no dialog call is recorded.
    EXPECT_TRUE(dialogs.calls.empty());
}

// With zorvOnly true the open dialog gets the archive filter. With false it gets no filter at all.
// Either way the reply is the chosen path as a JSON string.
TEST_F(RouterTest, PickFileFiltersArchivesOnlyWhenAsked) {
    dialogs.answer = "/home/ana/Backup.zorv";
    EXPECT_EQ(answer("pick_file", R"({"zorvOnly":true})"), Json("/home/ana/Backup.zorv"));
    EXPECT_EQ(answer("pick_file", R"({"zorvOnly":false})"), Json("/home/ana/Backup.zorv"));
    ASSERT_EQ(dialogs.calls.size(), 2u);
    EXPECT_EQ(dialogs.calls[0].kind, "open");
    EXPECT_EQ(dialogs.calls[0].filter, (platform::DialogFilter{"VELORANDIX Archive", "zorv"}));
    EXPECT_EQ(dialogs.calls[1].kind, "open");
    EXPECT_EQ(dialogs.calls[1].filter, std::nullopt);
}

// Both the unrelated zorvOnly key and no arguments at all are accepted, and each call reaches the
// folder dialog.
TEST_F(RouterTest, PickFolderIgnoresItsArguments) {
    dialogs.answer = "/home/ana/fotos";
    EXPECT_EQ(answer("pick_folder", R"({"zorvOnly":false})"), Json("/home/ana/fotos"));
    EXPECT_EQ(answer("pick_folder", std::nullopt), Json("/home/ana/fotos"));
    ASSERT_EQ(dialogs.calls.size(), 2u);
    EXPECT_EQ(dialogs.calls[0].kind, "folder");
}

// The save dialog is given the archive filter and proposes "archive.zorv" as the file name.
TEST_F(RouterTest, SaveArchiveProposesTheDefaultName) {
    dialogs.answer = "/home/ana/archive.zorv";
    EXPECT_EQ(answer("save_archive", R"({"zorvOnly":true})"), Json("/home/ana/archive.zorv"));
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].kind, "save");
    EXPECT_EQ(dialogs.calls[0].filter, (platform::DialogFilter{"VELORANDIX Archive", "zorv"}));
    EXPECT_EQ(dialogs.calls[0].default_name, "archive.zorv");
}

// A dialog answering std::nullopt becomes a JSON null reply, not an error. The "{}" arguments show
// that pick_folder and save_archive require no key.
TEST_F(RouterTest, CancelledDialogsAnswerNull) {
    dialogs.answer = std::nullopt;
    EXPECT_EQ(answer("pick_file", R"({"zorvOnly":true})"), Json(nullptr));
    EXPECT_EQ(answer("pick_folder"), Json(nullptr));
    EXPECT_EQ(answer("save_archive"), Json(nullptr));
}

// Byte 0xE9 alone is not valid UTF-8. The reply replaces it with U+FFFD (EF BF BD), so the JSON
// string stays valid text.
TEST_F(RouterTest, DialogPathsBecomeValidText) {
    dialogs.answer = std::filesystem::path("/tmp/caf\xE9.zorv");
    EXPECT_EQ(answer("pick_folder"), Json("/tmp/caf\xEF\xBF\xBD.zorv"));
}

// Each command reads its keys in a fixed order and reports only the first one that fails. For pack
// with {"output":3}, the missing input is reported, not output's wrong type. For unpack with
// {"archive":"a.zorv"}, the missing destination is reported. A null value counts as a wrong type,
// not as a missing key.
TEST_F(RouterTest, AsyncCommandsReadTheirArgumentsInOrder) {
    struct Case {
        const char* command;
        const char* args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"pack", R"({"input":null})",
         "invalid args `input` for command `pack`: invalid type: null, expected a string"},
        {"pack", R"({"output":3})",
         "invalid args `input` for command `pack`: command pack missing required key input"},
        {"pack", R"({"input":"a"})",
         "invalid args `output` for command `pack`: command pack missing required key output"},
        {"pack", R"({"input":"a","output":["b"]})",
         "invalid args `output` for command `pack`: invalid type: sequence, expected a string"},
        {"unpack", R"({"archive":"a.zorv"})",
         "invalid args `destination` for command `unpack`: command unpack missing required key "
         "destination"},
        {"unpack", R"({"archive":{},"destination":"d"})",
         "invalid args `archive` for command `unpack`: invalid type: map, expected a string"},
        {"verify", R"({"archive":7})",
         "invalid args `archive` for command `verify`: invalid type: integer `7`, expected a "
         "string"},
        {"verify", R"({"archive":1.25})",
         "invalid args `archive` for command `verify`: invalid type: floating point `1.25`, "
         "expected a string"},
        {"inspect_archive", "{}",
         "invalid args `archive` for command `inspect_archive`: command inspect_archive missing "
         "required key archive"},
        {"inspect_archive", R"({"archive":false})",
         "invalid args `archive` for command `inspect_archive`: invalid type: boolean `false`, "
         "expected a string"},
    };
    // The streamed args text labels which case failed.
    for (const auto& c : cases) EXPECT_EQ(answer(c.command, c.args), error_text(c.error)) << c.args;
    EXPECT_EQ(answer("verify", std::nullopt),
              error_text("invalid args `archive` for command `verify`: command verify expected a "
                         "value for key archive but the IPC call used a bytes payload"));
    // No progress event was emitted, so argument errors are answered before any job begins its
    // work.
    EXPECT_TRUE(app->events().empty());
}

// --- initial_state ---

class InitialStateTest : public RouterTest {
  protected:
    // Pointing LOCALAPPDATA at the temporary folder makes the settings file come from there.
    // TearDown removes the variable so later tests do not see it.
    void SetUp() override { ASSERT_EQ(setenv("LOCALAPPDATA", home.path().c_str(), 1), 0); }
    void TearDown() override { unsetenv("LOCALAPPDATA"); }

    // The settings file receives raw bytes, so cases can carry a byte order mark or invalid UTF-8.
    void write_settings(std::string_view bytes) {
        testing::write_file(home / "Zembrix" / "settings.json", bytes);
    }

    testing::TempDir home;
};

// Without a settings file the reply is language "es", theme "system" and archive null, and the
// expected text fixes its exact dump.
TEST_F(InitialStateTest, NoFileGivesTheDefaults) {
    EXPECT_EQ(answer("initial_state").value().dump(),
              R"({"language":"es","theme":"system","archive":null})");
}

// Only "english" maps to "en"; any other language string, even "English", gives "es". A theme
// string is kept as written, except that "automatic" becomes "system". One bad field, such as
// theme 3, rejects the whole file, and both values fall back to their defaults. Duplicate language
// or theme keys reject the file, while duplicate unknown keys do not. Key names are case-sensitive
// after escapes are decoded. The array form must have exactly two elements.
TEST_F(InitialStateTest, SeedsLanguageAndThemeFromTheSettingsFile) {
    struct Case {
        std::string file;
        std::string language;
        std::string theme;
    };
    // A file that starts with this byte order mark is rejected, as its case shows.
    const std::string bom = "\xEF\xBB\xBF";
    const std::vector<Case> cases = {
        {"{\n  \"language\": \"english\",\n  \"theme\": \"dark\"\n}", "en", "dark"},
        {"{\n  \"language\": \"spanish_latam\",\n  \"theme\": \"automatic\"\n}", "es", "system"},
        {R"({"language":"English"})", "es", "system"},
        {R"({"theme":"light"})", "es", "light"},
        {R"({"theme":"Dark"})", "es", "Dark"},
        {R"({"theme":""})", "es", ""},
        {R"({"language":"english","theme":null})", "en", "system"},
        {R"({"language":null,"theme":"dark"})", "es", "dark"},
        {R"({"language":"english","theme":3})", "es", "system"},
        {R"({"language":"english","language":"english"})", "es", "system"},
        {R"({"theme":"dark","theme":"light"})", "es", "system"},
        {R"({"language":"english","extra":{"a":[1,{"b":null}],"c":"d"}})", "en", "system"},
        {R"({"extra":1,"extra":2,"language":"english"})", "en", "system"},
        {R"({"lang\u0075age":"english"})", "en", "system"},
        {R"({"Language":"english"})", "es", "system"},
        {R"(["english","dark"])", "en", "dark"},
        {R"(["english",null])", "en", "system"},
        {R"(["english"])", "es", "system"},
        {R"([])", "es", "system"},
        {R"(["english","dark","x"])", "es", "system"},
        {R"({})", "es", "system"},
        {R"({"language":"english",})", "es", "system"},
        {R"({"language":["english"]})", "es", "system"},
        {R"({"language":{"english":null}})", "es", "system"},
        {R"({"language":true})", "es", "system"},
        {bom + R"({"language":"english"})", "es", "system"},
        {"", "es", "system"},
        {"   \n", "es", "system"},
        {R"({"language":"english"} x)", "es", "system"},
        {R"({"language":"english"}{})", "es", "system"},
        {" \t\r\n{\"language\":\"english\"} \t\r\n", "en", "system"},
        {R"("english")", "es", "system"},
        {"null", "es", "system"},
        {"7", "es", "system"},
        {"{\"language\":\"engl", "es", "system"},
        {"{\"language\":\"english\",\"theme\":\"caf\xE9\"}", "es", "system"},
        {"{\"theme\":\"oscuro \xC3\xB1\"}", "es", "oscuro \xC3\xB1"},
    };
    // initial_state always answers, even for a broken file: each failure only falls back to the
    // defaults.
    for (const auto& c : cases) {
        write_settings(c.file);
        const auto state = answer("initial_state");
        ASSERT_TRUE(state) << c.file;
        EXPECT_EQ((*state)["language"], c.language) << c.file;
        EXPECT_EQ((*state)["theme"], c.theme) << c.file;
    }
}

// nested(n) writes n opening brackets, then n closing ones, e.g. nested(3) is "[[[]]]", which is
// three levels of arrays.
std::string nested(int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']');
}

// The object counts as level 1. nested(127) reaches 128 levels and the file is read; nested(128)
// reaches 129, the file is rejected and the language falls back to "es".
TEST_F(InitialStateTest, NestingUpTo128LevelsIsRead) {
    // The object itself is the first level.
    write_settings(R"({"language":"english","deep":)" + nested(127) + "}");
    EXPECT_EQ((*answer("initial_state"))["language"], "en");
    write_settings(R"({"language":"english","deep":)" + nested(128) + "}");
    EXPECT_EQ((*answer("initial_state"))["language"], "es");
}

// A folder where the file should be cannot be read, and this gives the defaults rather than an
// error reply.
TEST_F(InitialStateTest, AnUnreadableSettingsPathGivesTheDefaults) {
    std::filesystem::create_directories(home / "Zembrix" / "settings.json");
    EXPECT_EQ((*answer("initial_state"))["language"], "es");
}

// An empty LOCALAPPDATA gives a relative settings path, which resolves against the working
// directory. The test therefore moves into the temporary folder for the call.
TEST_F(InitialStateTest, AnEmptyLocalAppDataIsTheCurrentFolder) {
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(home.path());
    write_settings(R"({"language":"english"})");
    setenv("LOCALAPPDATA", "", 1);
    const auto state = answer("initial_state");
    // The working directory is restored right after the call, before any check, so later tests do
    // not run inside this temporary folder.
    std::filesystem::current_path(previous);
    EXPECT_EQ((*state)["language"], "en");
}

// The program's own path is skipped even if it ends in .zorv. Then the first argument whose last
// extension is zorv wins; ASCII case does not matter, but "ZÖRV" does not match. Trailing slashes
// or backslashes are ignored, but "x.zorv/.." is not. A name that is only ".zorv" does not count,
// while "..zorv" does. The argument is returned as given, with invalid UTF-8 replaced.
TEST_F(InitialStateTest, TakesTheFirstArchiveArgument) {
    struct Case {
        std::vector<std::string> arguments;
        Json archive;
    };
    const std::vector<Case> cases = {
        {{"/opt/Zembrix"}, nullptr},
        {{}, nullptr},
        {{"/opt/Zembrix", "--x", "notes.txt", "Backup.ZORV", "other.zorv"}, "Backup.ZORV"},
        {{"/opt/self.zorv"}, nullptr},
        {{"/opt/self.zorv", "x.zorv"}, "x.zorv"},
        {{"/opt/Zembrix", ".zorv"}, nullptr},
        {{"/opt/Zembrix", "zorv", "a.zorv.bak", "a.zorv.", "dir/.zorv"}, nullptr},
        {{"/opt/Zembrix", "a.tar.zorv"}, "a.tar.zorv"},
        {{"/opt/Zembrix", "C:\\x\\a.zorv\\"}, "C:\\x\\a.zorv\\"},
        {{"/opt/Zembrix", "rel/dir/b.ZoRv//"}, "rel/dir/b.ZoRv//"},
        {{"/opt/Zembrix", "x.zorv/.."}, nullptr},
        {{"/opt/Zembrix", "..zorv"}, "..zorv"},
        {{"/opt/Zembrix", "a.zorvv", "a.zor", "a.ZÖRV"}, nullptr},
        {{"/opt/Zembrix", "caf\xE9.zorv"}, "caf\xEF\xBF\xBD.zorv"},
    };
    for (const auto& c : cases) {
        // The context reads process_arguments through a lambda on each call, so changing it
        // between cases takes effect.
        process_arguments = c.arguments;
        const auto state = answer("initial_state");
        ASSERT_TRUE(state);
        EXPECT_EQ((*state)["archive"], c.archive) << ::testing::PrintToString(c.arguments);
    }
}

// Called directly, a one-element list still yields its element. Skipping the program's own path is
// therefore not done by this function, and the file's existence is not checked either.
TEST(FindArchiveArgument, DoesNotCheckThatTheFileExists) {
    const std::vector<std::string> arguments{"missing/Nowhere.zorv"};
    EXPECT_EQ(commands::find_archive_argument(arguments), "missing/Nowhere.zorv");
}

}  // namespace
}  // namespace zembrix::desktop
