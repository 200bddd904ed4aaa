// The settings file: where it lives, its exact text, the strict reader, and how saving fails.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <regex>

#include "gui/settings.hpp"
#include "gui_support.hpp"
#include "ordinary_user.hpp"
#include "settings_places.hpp"

namespace zembrix::testing {
namespace {

using gui::AppSettings;
using gui::Theme;

// The display text of an operating-system error as the error value shows it.
std::string os_text(int code) {
    // Gives the form that failed saves are expected to carry, e.g. `strerror(EISDIR) + " (os error
    // 21)"` on a system where EISDIR is 21, so tests can compare whole messages.
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// Runs the test from inside `folder`, for relative settings paths.
class ScopedCurrentPath {
  public:
    // Errors are caught through `ec`; a failed switch into `folder` is reported as a test failure,
    // but the object is still built and the destructor still tries to go back.
    explicit ScopedCurrentPath(const fs::path& folder) {
        std::error_code ec;
        // The folder in effect before the test is kept so the destructor can return to it.
        old_ = fs::current_path(ec);
        fs::current_path(folder, ec);
        EXPECT_FALSE(ec) << ec.message();
    }
    ~ScopedCurrentPath() {
        std::error_code ec;
        // Going back is best effort: an error here is dropped, since a destructor may not fail the
        // test by throwing.
        fs::current_path(old_, ec);
    }
    // Copying is removed so exactly one object restores the old folder, once.
    ScopedCurrentPath(const ScopedCurrentPath&) = delete;
    ScopedCurrentPath& operator=(const ScopedCurrentPath&) = delete;

  private:
    fs::path old_;
};

// Each case sets or unsets the three variables and checks the order of preference: LOCALAPPDATA
// first, even when empty or ending in a slash, then XDG_DATA_HOME, then HOME with `.local/share`,
// and no path when none is set.
TEST(SettingsPath, FollowsTheLocalApplicationDataFolder) {
    struct Case {
        std::optional<std::string> local, xdg, home;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"/data/local", "/xdg", "/home/u", "/data/local/Zembrix/settings.json"},
        {"/data/local/", std::nullopt, std::nullopt, "/data/local/Zembrix/settings.json"},
        {"", "/xdg", "/home/u", "Zembrix/settings.json"},
        {"/data/\xff\xfe", std::nullopt, std::nullopt, "/data/\xff\xfe/Zembrix/settings.json"},
        {std::nullopt, "/xdg", "/home/u", "/xdg/Zembrix/settings.json"},
        {std::nullopt, std::nullopt, "/home/u", "/home/u/.local/share/Zembrix/settings.json"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        ScopedEnv local("LOCALAPPDATA", c.local);
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        // An empty LOCALAPPDATA gives the relative `Zembrix/settings.json`, and bytes that are not
        // text are kept as they are.
        const auto path = gui::settings_path();
        const std::optional<std::string> got =
            path ? std::optional<std::string>(path->string()) : std::nullopt;
        // A case whose LOCALAPPDATA is `std::nullopt` prints as "(unset)" in the failure message.
        EXPECT_EQ(got, c.expected) << "LOCALAPPDATA=" << c.local.value_or("(unset)");
    }
}

TEST(SaveSettings, WritesTheFourLinesAndLoadsThemBack) {
    struct Case {
        Language language;
        Theme theme;
        std::string text;
    };
    const std::vector<Case> cases = {
        {Language::SpanishLatam, Theme::Automatic,
         "{\n  \"language\": \"spanish_latam\",\n  \"theme\": \"automatic\"\n}"},
        {Language::SpanishLatam, Theme::Light,
         "{\n  \"language\": \"spanish_latam\",\n  \"theme\": \"light\"\n}"},
        {Language::SpanishLatam, Theme::Dark,
         "{\n  \"language\": \"spanish_latam\",\n  \"theme\": \"dark\"\n}"},
        {Language::English, Theme::Automatic,
         "{\n  \"language\": \"english\",\n  \"theme\": \"automatic\"\n}"},
        {Language::English, Theme::Light,
         "{\n  \"language\": \"english\",\n  \"theme\": \"light\"\n}"},
        {Language::English, Theme::Dark,
         "{\n  \"language\": \"english\",\n  \"theme\": \"dark\"\n}"},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh settings folder, so every save starts with no file.
        AppDataDir data;
        ASSERT_TRUE(gui::save_settings(c.language, c.theme));
        EXPECT_EQ(read_file(data.settings_file()), c.text);
        EXPECT_EQ(gui::load_settings(), (AppSettings{c.language, c.theme}));
    }
    AppDataDir data;
    ASSERT_TRUE(gui::save_settings(Language::SpanishLatam, Theme::Automatic));
    // Worked size: the defaults text is 1 + 1 + 30 + 1 + 22 + 1 + 1 = 57 bytes; with "english" (9
    // bytes quoted, not 15) and "dark" (6, not 11) it is 57 − 11 = 46. So saving the shorter text
    // must cut the old file down, not overwrite it in place.
    EXPECT_EQ(fs::file_size(data.settings_file()), 57u);
    ASSERT_TRUE(gui::save_settings(Language::English, Theme::Dark));
    EXPECT_EQ(fs::file_size(data.settings_file()), 46u);
}

TEST(SaveSettings, CreatesEveryMissingFolder) {
    TempDir dir;
    // The two levels below the temporary folder do not exist yet, so the save must create "not",
    // "yet" and "Zembrix".
    ScopedEnv local("LOCALAPPDATA", (dir / "not" / "yet").string());
    ASSERT_TRUE(gui::save_settings(Language::English, Theme::Light));
    EXPECT_TRUE(fs::is_regular_file(dir / "not" / "yet" / "Zembrix" / "settings.json"));
}

TEST(SaveSettings, ReplacesALongerFileWhole) {
    AppDataDir data;
    // A 302-byte file is replaced by a 46-byte one; any leftover of the old bytes would break the
    // exact text compared below.
    write_file(data.settings_file(), std::string(300, ' ') + "{}");
    ASSERT_TRUE(gui::save_settings(Language::English, Theme::Dark));
    EXPECT_EQ(read_file(data.settings_file()),
              "{\n  \"language\": \"english\",\n  \"theme\": \"dark\"\n}");
}

TEST(SaveSettings, WithoutAnApplicationDataFolderFailsAndCreatesNothing) {
    TempDir dir;
    // The test runs inside an empty folder, so a save that fell back to a relative path would
    // leave something here and fail the `is_empty` check.
    ScopedCurrentPath inside(dir.path());
    NoAppData none;
    const auto saved = gui::save_settings(Language::English, Theme::Dark);
    ASSERT_FALSE(saved);
    // The message names LOCALAPPDATA alone, even though XDG_DATA_HOME and HOME are also consulted.
    EXPECT_EQ(saved.error().message(), "LOCALAPPDATA is unavailable");
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_EQ(gui::settings_path(), std::nullopt);
    // With no settings path, loading quietly gives the defaults.
    EXPECT_EQ(gui::load_settings(), AppSettings{});
}

TEST(SaveSettings, ASettingsFolderThatIsAFileFailsWithTheSystemError) {
    AppDataDir data;
    // A plain file named Zembrix blocks the folder the save needs to create.
    write_file(data.dir / "Zembrix", "in the way");
    const auto saved = gui::save_settings(Language::English, Theme::Dark);
    ASSERT_FALSE(saved);
    std::smatch code;
    // The number inside the message is read back and the whole message rebuilt from it. The test
    // then accepts whatever error the OS reports, as long as the text matches that error's own
    // `strerror`.
    const std::regex os_error(R"(.* \(os error (\d+)\))");
    ASSERT_TRUE(std::regex_match(saved.error().message(), code, os_error))
        << saved.error().message();
    EXPECT_EQ(saved.error().message(), os_text(std::stoi(code[1])));
    // The failed save leaves the blocking file's content untouched.
    EXPECT_EQ(read_file(data.dir / "Zembrix"), "in the way");
}

// The names in the settings folder: after a save, the file itself and nothing else.
std::vector<std::string> folder_names(const fs::path& folder) {
    // Entries are sorted so the comparison does not depend on directory order.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SaveSettings, AFolderAtTheNameFailsWithTheSystemErrorAndLeavesNothingBehind) {
    AppDataDir data;
    // Creates a folder at the file's own name, so the save hits a directory where it expects a
    // file.
    fs::create_directories(data.settings_file());
    const auto saved = gui::save_settings(Language::English, Theme::Dark);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), os_text(EISDIR));
    // The folder in the way stays empty: nothing was written into it.
    EXPECT_TRUE(fs::is_empty(data.settings_file()));
    // Only "settings.json" remains beside it, so any temporary file made for the save was removed
    // after the failure.
    EXPECT_EQ(folder_names(data.settings_file().parent_path()),
              std::vector<std::string>{"settings.json"});
}

// Whatever stands at the name is replaced by a new file and never written through: a FIFO
// would hold the window for good, a link would hand the settings to someone else's file.
TEST(SaveSettings, WhatStandsAtTheNameIsReplacedNeverOpened) {
    const std::string important = "IMPORTANT USER DATA";
    const auto target_file = [&](const fs::path& at) { write_file(at, important); };
    // 0600 gives read and write to the owner alone; the pipe has no reader, so opening it for
    // writing would block.
    const auto fifo = [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); };
    struct Place {
        std::string label;
        // `make` builds the obstacle at `at`, and may put its target in the separate `beside`
        // folder.
        std::function<void(const fs::path& at, const fs::path& beside)> make;
        // An empty `kept` means there is nothing outside the settings folder to check.
        std::function<void(const fs::path& beside)> kept;  // what must be as it was
    };
    const std::vector<Place> places = {
        {"a FIFO without a reader", [&](const fs::path& at, const fs::path&) { fifo(at); }, {}},
        {"a link to a file",
         [&](const fs::path& at, const fs::path& beside) {
             target_file(beside / "important.txt");
             fs::create_symlink(beside / "important.txt", at);
         },
         [&](const fs::path& beside) {
             EXPECT_EQ(read_file(beside / "important.txt"), important);
         }},
        {"a link to a FIFO",
         [&](const fs::path& at, const fs::path& beside) {
             fifo(beside / "pipe");
             fs::create_symlink(beside / "pipe", at);
         },
         [](const fs::path& beside) { EXPECT_TRUE(fs::is_fifo(beside / "pipe")); }},
        {"a link to /dev/null",
         [](const fs::path& at, const fs::path&) { fs::create_symlink("/dev/null", at); },
         {}},
        {"a dangling link",
         [](const fs::path& at, const fs::path& beside) {
             fs::create_symlink(beside / "nothing", at);
         },
         [](const fs::path& beside) { EXPECT_FALSE(fs::exists(beside / "nothing")); }},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.label);
        AppDataDir data;
        TempDir beside;
        // The settings folder is made first so `make` can place a link or FIFO at the file's name.
        fs::create_directories(data.settings_file().parent_path());
        place.make(data.settings_file(), beside.path());
        ASSERT_TRUE(gui::save_settings(Language::English, Theme::Dark));
        // `symlink_status` does not follow links, so a link left at the name fails this check even
        // if its target is a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(data.settings_file())));
        EXPECT_EQ(read_file(data.settings_file()),
                  gui::settings_text(Language::English, Theme::Dark));
        // The folder holds exactly the new file: no temporary file and no leftover obstacle.
        EXPECT_EQ(folder_names(data.settings_file().parent_path()),
                  std::vector<std::string>{"settings.json"});
        // Checks that the link's target outside the folder was left as it was, or, for the
        // dangling link, was not created.
        if (place.kept) place.kept(beside.path());
        // The file just written must also load back, showing the replacement is read like any
        // other save.
        EXPECT_EQ(gui::load_settings(), (AppSettings{Language::English, Theme::Dark}));
    }
}

// A write cut short (here by a file-size limit, as by a full disk) leaves the old file whole.
TEST(SaveSettings, AWriteCutShortLeavesTheOldFileWhole) {
    AppDataDir data;
    // A good file is saved first, so the test can show it survives the failed save that follows.
    ASSERT_TRUE(gui::save_settings(Language::English, Theme::Light));
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // A write past RLIMIT_FSIZE sends SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write fails with EFBIG instead, and the save can report it.
    auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    // 10 bytes is below the 57-byte defaults text, so the second save is cut off partway through
    // its write.
    limited.rlim_cur = 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The limit and the old handler are restored right after the call, before any ASSERT could
    // leave the test early with them still in place.
    const auto saved = gui::save_settings(Language::SpanishLatam, Theme::Automatic);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(saved);
    // The error from the cut-short write reaches the caller rather than being swallowed.
    EXPECT_EQ(saved.error().message(), os_text(EFBIG));
    EXPECT_EQ(read_file(data.settings_file()), gui::settings_text(Language::English, Theme::Light));
    // No partly written temporary file is left beside the old one.
    EXPECT_EQ(folder_names(data.settings_file().parent_path()),
              std::vector<std::string>{"settings.json"});
}

// The new file is made beside the old one: a folder the user may not write in fails the save.
TEST(SaveSettings, AReadOnlyFolderFailsWithTheSystemError) {
    AppDataDir data;
    write_file(data.settings_file(), "{}");
    // Owner read and execute without write: the folder can be listed and entered, but no file can
    // be created in it.
    fs::permissions(data.settings_file().parent_path(),
                    fs::perms::owner_read | fs::perms::owner_exec);
    Result<> saved;
    // Permission bits do not bind a superuser, so the save runs through `as_ordinary_user`.
    as_ordinary_user([&] { saved = gui::save_settings(Language::English, Theme::Dark); });
    // Write access is given back before any assertion, so the folder can still be cleaned up when
    // the test ends.
    fs::permissions(data.settings_file().parent_path(), fs::perms::owner_all);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), os_text(EACCES));
    // The refused save did not touch the existing file.
    EXPECT_EQ(read_file(data.settings_file()), "{}");
}

// A folder in the file's place opens but cannot be read: the defaults, not a read error.
TEST(LoadSettings, AnUnreadableFileGivesTheDefaults) {
    AppDataDir data;
    fs::create_directories(data.settings_file());
    // `loaded` starts away from the defaults, so the check below proves `load_settings` actually
    // produced the defaults.
    AppSettings loaded{Language::English, Theme::Dark};
    EXPECT_NO_THROW(loaded = gui::load_settings());
    EXPECT_EQ(loaded, AppSettings{});
}

TEST(SaveSettings, AnEmptyLocalApplicationDataNamesTheCurrentFolder) {
    TempDir dir;
    ScopedCurrentPath inside(dir.path());
    // An empty value is set, not unset, and names the current folder, which is the temporary one
    // entered above.
    ScopedEnv local("LOCALAPPDATA", "");
    ASSERT_TRUE(gui::save_settings(Language::English, Theme::Light));
    EXPECT_EQ(read_file(dir / "Zembrix" / "settings.json"),
              "{\n  \"language\": \"english\",\n  \"theme\": \"light\"\n}");
    EXPECT_EQ(gui::load_settings(), (AppSettings{Language::English, Theme::Light}));
}

TEST(LoadSettings, WithoutAFileGivesTheDefaults) {
    AppDataDir data;
    EXPECT_EQ(gui::load_settings(), (AppSettings{Language::SpanishLatam, Theme::Automatic}));
    // Loading never creates the settings folder.
    EXPECT_FALSE(fs::exists(data.dir / "Zembrix"));
}

// Builds `levels` opening brackets, then as many closing ones: `nested(3)` is "[[[]]]".
std::string nested(int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']');
}

TEST(LoadSettings, ReadsOnlyWhatTheStrictReaderAccepts) {
    using Read = std::optional<AppSettings>;
    // The expected value for a refused file: `parse_settings` gives no settings at all.
    const Read fails = std::nullopt;
    const AppSettings defaults{Language::SpanishLatam, Theme::Automatic};
    struct Case {
        std::string bytes;
        Read expected;  // nothing: the file is refused
    };
    const std::vector<Case> cases = {
        // The object form.
        {"{}", defaults},
        {R"({"theme":"dark"})", AppSettings{Language::SpanishLatam, Theme::Dark}},
        {R"({"language":"english"})", AppSettings{Language::English, Theme::Automatic}},
        {R"({"theme":"light","language":"english"})", AppSettings{Language::English, Theme::Light}},
        {"{\n\t\"language\" :\r\n \"english\" }", AppSettings{Language::English, Theme::Automatic}},
        {R"({"\u006canguage":"engl\u0069sh"})", AppSettings{Language::English, Theme::Automatic}},
        // Unknown keys are skipped with whatever they hold.
        {R"({"language":"english","extra":[1,[2,{"a":null}],"x"]})",
         AppSettings{Language::English, Theme::Automatic}},
        {R"({"other":{"language":"spanish_latam","theme":5},"language":"english"})",
         AppSettings{Language::English, Theme::Automatic}},
        {R"({"Language":"english","THEME":"dark"})", defaults},
        {R"({"language":"english","Theme":"bogus"})",
         AppSettings{Language::English, Theme::Automatic}},
        // Duplicates, even equal ones.
        {R"({"language":"english","language":"english"})", fails},
        {R"({"theme":"dark","language":"english","theme":"light"})", fails},
        // Values: the exact names, or a one-member object naming one with null.
        {R"({"language":"english","theme":"system"})", fails},
        {R"({"language":"English"})", fails},
        {R"({"theme":"Dark"})", fails},
        {R"({"language":""})", fails},
        {R"({"language":null})", fails},
        {R"({"language":1})", fails},
        {R"({"theme":true})", fails},
        {R"({"language":["english"]})", fails},
        {R"({"language":{"english":null}})", AppSettings{Language::English, Theme::Automatic}},
        {R"({"language":{"english":null},"theme":{"dark":null}})",
         AppSettings{Language::English, Theme::Dark}},
        {R"({"language":{"English":null}})", fails},
        {R"({"language":{"dark":null}})", fails},
        {R"({"language":{"english":1}})", fails},
        {R"({"language":{"english":"english"}})", fails},
        {R"({"language":{"english":{}}})", fails},
        {R"({"language":{"english":null,"theme":null}})", fails},
        {R"({"language":{"english":null,"english":null}})", fails},
        {R"({"language":{}})", fails},
        // The array form.
        {"[]", defaults},
        {R"(["english"])", AppSettings{Language::English, Theme::Automatic}},
        {R"(["english","dark"])", AppSettings{Language::English, Theme::Dark}},
        {R"([{"english":null},{"light":null}])", AppSettings{Language::English, Theme::Light}},
        {R"(["english","dark","light"])", fails},
        {R"(["english","dark",{}])", fails},
        {R"(["dark"])", fails},
        {R"([null])", fails},
        {R"([["english"]])", fails},
        // Nothing but one object or array, with nothing but whitespace around it.
        {R"("english")", fails},
        {"1", fails},
        {"null", fails},
        {"true", fails},
        {"", fails},
        {" \t\r\n", fails},
        {"\xEF\xBB\xBF{}", fails},
        {" \t\r\n{}\n\r\t ", defaults},
        {"{} x", fails},
        {"{}{}", fails},
        {"{}\f", fails},
        {R"({"language":"english",})", fails},
        {R"(["english",])", fails},
        {R"({"language":"english")", fails},
        // At most 128 levels of nesting, the outer object included.
        {R"({"language":"english","deep":)" + nested(127) + "}",
         AppSettings{Language::English, Theme::Automatic}},
        {R"({"language":"english","deep":)" + nested(128) + "}", fails},
    };
    for (const Case& c : cases) {
        // The parser is checked directly first, then the same bytes are checked through a file on
        // disk.
        EXPECT_EQ(gui::parse_settings(c.bytes), c.expected) << c.bytes;
        AppDataDir data;
        write_file(data.settings_file(), c.bytes);
        // A refused file loads as the defaults, hence `value_or(defaults)`.
        EXPECT_EQ(gui::load_settings(), c.expected.value_or(defaults)) << c.bytes;
    }
}

TEST(LoadSettings, ReadsOnlyASmallRegularFileAndNeverWaits) {
    const std::string english = "{\n  \"language\": \"english\",\n  \"theme\": \"dark\"\n}";
    // Each place builds a different kind of thing at the settings name. Its `read` flag says
    // whether these English/dark contents must come through; otherwise the defaults are expected.
    for (const SettingsPlace& place : settings_places(english)) {
        AppDataDir data;
        place.make(data.settings_file());
        const AppSettings expected =
            place.read ? AppSettings{Language::English, Theme::Dark} : AppSettings{};
        EXPECT_EQ(gui::load_settings(), expected) << place.label;
    }
}

}  // namespace
}  // namespace zembrix::testing
