// The window's state before and after GuiApp::create: the initial values, the settings file
// written back, the logo, the theme, the start path and the silent update check.
#include <cstring>
#include <type_traits>

#include "gui/app.hpp"
#include "gui/resources.hpp"
#include "gui_support.hpp"

namespace zembrix::testing {
namespace {

using gui::HomeSection;
using gui::Theme;

// The canonical text of the defaults, 57 bytes; the English/dark text below is 46.
const std::string kDefaultsFile =
    "{\n  \"language\": \"spanish_latam\",\n  \"theme\": \"automatic\"\n}";
const std::string kEnglishDarkFile = "{\n  \"language\": \"english\",\n  \"theme\": \"dark\"\n}";

TEST(WindowState, StartsWithTheInitialValues) {
    // Each enum is stored in one byte, and the values checked below pin the position of its last
    // enumerator.
    static_assert(std::is_same_v<std::underlying_type_t<gui::Page>, std::uint8_t>);
    static_assert(std::is_same_v<std::underlying_type_t<HomeSection>, std::uint8_t>);
    static_assert(std::is_same_v<std::underlying_type_t<gui::InputKind>, std::uint8_t>);
    static_assert(std::is_same_v<std::underlying_type_t<Language>, std::uint8_t>);
    static_assert(std::is_same_v<std::underlying_type_t<Theme>, std::uint8_t>);
    EXPECT_EQ(static_cast<int>(gui::Page::Account), 3);
    EXPECT_EQ(static_cast<int>(HomeSection::ArchiveTools), 2);
    EXPECT_EQ(static_cast<int>(gui::InputKind::Folder), 1);
    EXPECT_EQ(static_cast<int>(Language::English), 1);
    EXPECT_EQ(static_cast<int>(Theme::Dark), 2);
    // The final events first, in their order, then progress.
    EXPECT_EQ(gui::JobEvent(gui::job_event::Finished{}).index(), 0u);
    EXPECT_EQ(gui::JobEvent(gui::job_event::InfoLoaded{}).index(), 1u);
    EXPECT_EQ(gui::JobEvent(gui::job_event::UpdateChecked{}).index(), 2u);
    EXPECT_EQ(gui::JobEvent(gui::job_event::UpdateDownloaded{}).index(), 3u);
    EXPECT_EQ(gui::JobEvent(gui::job_event::Progress{}).index(), 4u);

    // A default-constructed `GuiApp` does not go through `create`, so it has no logo, no job and
    // no loaded settings.
    const gui::GuiApp app;
    EXPECT_FALSE(app.logo);
    EXPECT_FALSE(app.job);
    for (const std::string* text :
         {&app.search_query, &app.compress_input, &app.compress_output, &app.extract_archive,
          &app.extract_destination, &app.tools_archive, &app.info_text, &app.status})
        EXPECT_EQ(*text, "");
    EXPECT_TRUE(app.info_entries.empty());
    EXPECT_FALSE(app.status_is_error);
    EXPECT_FALSE(app.pending_update);
    EXPECT_EQ(app.language, Language::SpanishLatam);
    EXPECT_EQ(app.theme, Theme::Automatic);
    EXPECT_FALSE(app.search_open);
    EXPECT_EQ(app.compress_input_kind, gui::InputKind::File);
    // Starts at 2; after `create`, with no system preference or with the dark theme, the tests
    // expect 1.
    EXPECT_EQ(app.applied_visuals, 2);
    EXPECT_EQ(app.home_section, HomeSection::Compress);
    EXPECT_EQ(app.page, gui::Page::Home);
}

// Textures that remember what they were asked to hold.
class NamedTextures final : public gui::ui::TextureLoader {
  public:
    ImTextureID load(const std::string& name, const gui::ui::ColorImage& image) override {
        loaded.emplace_back(name, image.width, image.height);
        // The id is the count after adding, so the first texture gets 1 and no texture gets 0.
        return reinterpret_cast<ImTextureID>(loaded.size());
    }
    std::vector<std::tuple<std::string, int, int>> loaded;
};

// A settings folder and an update server of the test's own around GuiApp::create.
struct Startup {
    AppDataDir data;
    UpdateServer server;
    Harness h;

    // Offering 0.4.0 leaves the silent check with nothing to offer, as the first start shows; a
    // test can offer a different version before `create`.
    Startup() { server.offer("0.4.0"); }

    // Creates the window's state and hands it to the harness. A silent check is started each
    // time: wait for it before the environment goes (finish()).
    void create(std::optional<fs::path> start_path = std::nullopt) {
        std::unique_ptr<gui::GuiApp> app;
        EXPECT_NO_THROW(app = gui::GuiApp::create(h.ctx, std::move(start_path)));
        ASSERT_TRUE(app);
        // The state is moved out of the returned pointer into the harness, which holds it by
        // value.
        h.app = std::move(*app);
    }
    void finish() {
        // Lets a response held back by `hold()` go, then waits until the job is done; without this
        // the check would still be running when the server is destroyed.
        server.http.release();
        EXPECT_TRUE(h.until_job_done());
    }
};

TEST(Startup, AFirstStartWritesTheDefaultsAndStartsTheSilentCheck) {
    Startup s;
    NamedTextures textures;
    s.h.ctx.set_texture_loader(&textures);
    // Holding the response keeps the check running, so its title and "Trabajando..." status can be
    // seen before it ends.
    s.server.http.hold();
    s.create();
    gui::GuiApp& app = s.h.app;
    EXPECT_EQ(read_file(s.data.settings_file()), kDefaultsFile);
    EXPECT_EQ(app.language, Language::SpanishLatam);
    EXPECT_EQ(app.theme, Theme::Automatic);
    // No system preference: the dark palette, installed once.
    EXPECT_EQ(app.applied_visuals, 1);
    EXPECT_EQ(s.h.ctx.visuals_installs(), 1);
    ASSERT_TRUE(app.logo);
    EXPECT_EQ(app.logo->size.x, 256);
    EXPECT_EQ(app.logo->size.y, 256);
    ASSERT_EQ(textures.loaded.size(), 1u);
    // The logo is loaded once, under the name "zembrix-logo", at 256 by 256.
    EXPECT_EQ(textures.loaded.front(), std::make_tuple(std::string("zembrix-logo"), 256, 256));
    EXPECT_EQ(app.page, gui::Page::Home);
    EXPECT_EQ(app.home_section, HomeSection::Compress);
    EXPECT_EQ(app.status, "Trabajando...");
    EXPECT_FALSE(app.status_is_error);
    ASSERT_TRUE(app.job);
    EXPECT_EQ(app.job->title, "Buscando actualizaciones...");

    // The first frame shows the job card: its title, no message line, the swinging bar.
    s.h.frame();
    const WidgetRecord* card = s.h.find(WidgetKind::Frame, "job-card");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(labels_inside(s.h, *card), std::vector<std::string>{"Buscando actualizaciones..."});
    const WidgetRecord* title = s.h.find(WidgetKind::Label, "Buscando actualizaciones...");
    EXPECT_TRUE(title->strong);
    const auto bars = s.h.drawn().all(WidgetKind::ProgressBar);
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars.front()->text, "Trabajando...");
    // The bar's value must stay inside [0.08, 0.92] while the job runs.
    EXPECT_GE(bars.front()->value, 0.08f);
    EXPECT_LE(bars.front()->value, 0.92f);
    // A running job asks for repaints so the bar keeps moving.
    EXPECT_TRUE(s.h.ctx.repaint_requested());

    // Finding nothing clears the status, also what was written there meanwhile.
    TempDir dir;
    write_file(dir / "dropped.txt", "x");
    // A file dropped while the check runs sets the status, which the end of the check then clears,
    // while `compress_input` keeps the file.
    s.h.ctx.add_dropped_files({dir / "dropped.txt"});
    s.h.frame();
    EXPECT_EQ(app.status, "Listo para comprimir: " + (dir / "dropped.txt").string());
    s.finish();
    EXPECT_EQ(app.status, "");
    EXPECT_FALSE(app.status_is_error);
    EXPECT_FALSE(app.pending_update);
    EXPECT_EQ(app.compress_input, (dir / "dropped.txt").string());
}

TEST(Startup, EnglishAndDarkStartDarkAndInEnglish) {
    Startup s;
    write_file(s.data.settings_file(), kEnglishDarkFile);
    // The system reports Light, yet the saved Dark theme decides the palette.
    s.h.ctx.set_system_theme(gui::ui::SystemTheme::Light);
    s.server.http.hold();
    s.create();
    EXPECT_EQ(read_file(s.data.settings_file()), kEnglishDarkFile);
    EXPECT_EQ(s.h.app.language, Language::English);
    EXPECT_EQ(s.h.app.theme, Theme::Dark);
    EXPECT_EQ(s.h.app.applied_visuals, 1);
    EXPECT_EQ(s.h.app.status, "Working...");
    ASSERT_TRUE(s.h.app.job);
    EXPECT_EQ(s.h.app.job->title, "Checking for updates...");
    s.h.frame();
    // The central panel is filled with the dark palette's color.
    EXPECT_EQ(s.h.find(WidgetKind::Frame, "central-panel")->fill, Color::rgb(22, 24, 29));
    EXPECT_NE(s.h.find(WidgetKind::Label, "Checking for updates..."), nullptr);
    ASSERT_EQ(s.h.drawn().all(WidgetKind::ProgressBar).size(), 1u);
    EXPECT_EQ(s.h.drawn().all(WidgetKind::ProgressBar).front()->text, "Working...");
    s.finish();
    EXPECT_EQ(s.h.app.status, "");
}

TEST(Startup, WritesTheSettingsBackInTheirCanonicalForm) {
    struct Case {
        std::optional<std::string> before;
        Language language;
        Theme theme;
        std::string after;
    };
    const std::vector<Case> cases = {
        {std::nullopt, Language::SpanishLatam, Theme::Automatic, kDefaultsFile},
        {kEnglishDarkFile, Language::English, Theme::Dark, kEnglishDarkFile},
        {R"(["english","dark"])", Language::English, Theme::Dark, kEnglishDarkFile},
        {R"({ "theme" : "light", "other": [1, {"a": 2}] })", Language::SpanishLatam, Theme::Light,
         "{\n  \"language\": \"spanish_latam\",\n  \"theme\": \"light\"\n}"},
        {R"({"language":"english","theme":"system"})", Language::SpanishLatam, Theme::Automatic,
         kDefaultsFile},
        {std::string("\x00\x01garbage", 9), Language::SpanishLatam, Theme::Automatic,
         kDefaultsFile},
        {"", Language::SpanishLatam, Theme::Automatic, kDefaultsFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before.value_or("(no file)"));
        Startup s;
        if (c.before) write_file(s.data.settings_file(), *c.before);
        s.create();
        EXPECT_EQ(s.h.app.language, c.language);
        EXPECT_EQ(s.h.app.theme, c.theme);
        EXPECT_EQ(read_file(s.data.settings_file()), c.after);
        // Each case waits for its own check before its `Startup` is destroyed.
        s.finish();
    }
}

TEST(Startup, OpensWhenTheSettingsCannotBeWritten) {
    Startup s;
    // The save on startup fails, but `create` still succeeds and the check still starts.
    write_file(s.data.dir / "Zembrix", "a file where the folder goes");
    s.server.http.hold();
    s.create();
    EXPECT_EQ(s.h.app.language, Language::SpanishLatam);
    EXPECT_EQ(s.h.app.theme, Theme::Automatic);
    EXPECT_TRUE(s.h.app.job);
    s.h.frames(2);
    EXPECT_NE(s.h.find(WidgetKind::Frame, "job-card"), nullptr);
    // The file that blocked the folder is left as it was.
    EXPECT_EQ(read_file(s.data.dir / "Zembrix"), "a file where the folder goes");
    s.finish();
}

// A folder where the settings file goes can be neither read nor written: the window still
// opens, with the defaults.
TEST(Startup, OpensWhenTheSettingsPathIsAFolder) {
    Startup s;
    fs::create_directories(s.data.settings_file());
    s.create();
    EXPECT_EQ(s.h.app.language, Language::SpanishLatam);
    EXPECT_EQ(s.h.app.theme, Theme::Automatic);
    EXPECT_TRUE(fs::is_directory(s.data.settings_file()));
    // The wait runs only when a check was started.
    if (s.h.app.job) s.finish();
}

TEST(Startup, ASilentCheckThatFailsLeavesTheStatusEmptyAndTheErrorFlagAlone) {
    // Both a missing resource and a server error end the check the same way.
    for (const int status : {404, 500}) {
        Startup s;
        s.server.http.set("/latest.json", {status, "no"});
        s.server.http.hold();
        s.create();
        // Values set during the check show what its failure changes: the status is cleared, the
        // error flag keeps the true set here.
        s.h.app.status = "something else";
        s.h.app.status_is_error = true;
        s.finish();
        EXPECT_EQ(s.h.app.status, "");
        EXPECT_TRUE(s.h.app.status_is_error);
        EXPECT_FALSE(s.h.app.pending_update);
    }
}

TEST(Startup, ANewerVersionIsOfferedWithTheDialog) {
    Startup s;
    // 0.5.0 replaces the 0.4.0 offered by `Startup`, so the check finds an update.
    s.server.offer("0.5.0");
    s.create();
    s.finish();
    EXPECT_EQ(s.h.app.status, "Actualizacion disponible: 0.5.0");
    EXPECT_FALSE(s.h.app.status_is_error);
    ASSERT_TRUE(s.h.app.pending_update);
    EXPECT_EQ(s.h.app.pending_update->version, "0.5.0");
    // The installer URL comes from the test server's "/setup.exe".
    EXPECT_EQ(s.h.app.pending_update->installer_url, s.server.http.url("/setup.exe"));
    s.h.frames(2);
    EXPECT_NE(s.h.find(WidgetKind::Button, "Actualizar ahora"), nullptr);
    EXPECT_NE(s.h.find(WidgetKind::Button, "Mas tarde"), nullptr);
}

TEST(Startup, RoutesTheStartPathBeforeTheCheckStarts) {
    TempDir dir;
    write_file(dir / "report.pdf", "pdf");
    write_file(dir / "backup.zorv", "zorv");
    {
        Startup s;
        // A file that is not an archive goes to Compress, with the output beside it using the same
        // stem and ".zorv".
        s.create(dir / "report.pdf");
        EXPECT_EQ(s.h.app.page, gui::Page::Home);
        EXPECT_EQ(s.h.app.home_section, HomeSection::Compress);
        EXPECT_EQ(s.h.app.compress_input, (dir / "report.pdf").string());
        EXPECT_EQ(s.h.app.compress_output, (dir / "report.zorv").string());
        EXPECT_EQ(s.h.app.status, "Trabajando...");
        s.finish();
    }
    {
        Startup s;
        write_file(s.data.settings_file(), kEnglishDarkFile);
        // An archive goes to Extract and also fills the tools archive. The destination keeps the
        // "_extraido" suffix even with English settings, while the status is in English.
        s.create(dir / "backup.zorv");
        EXPECT_EQ(s.h.app.home_section, HomeSection::Extract);
        EXPECT_EQ(s.h.app.extract_archive, (dir / "backup.zorv").string());
        EXPECT_EQ(s.h.app.tools_archive, (dir / "backup.zorv").string());
        EXPECT_EQ(s.h.app.extract_destination, (dir / "backup_extraido").string());
        EXPECT_EQ(s.h.app.status, "Working...");
        s.finish();
    }
}

TEST(Fonts, QuicksandIsTriedFirstForText) {
    using gui::ui::FontFamily;
    // The expected fonts are the toolkit's own, with "quicksand" put first among proportional
    // fonts and monospace left unchanged.
    const gui::ui::FontDefinitions defaults = gui::ui::FontDefinitions::toolkit_defaults();
    const gui::ui::FontDefinitions fonts = gui::window_fonts();
    std::vector<std::string> proportional = defaults.families.at(FontFamily::Proportional);
    proportional.insert(proportional.begin(), "quicksand");
    EXPECT_EQ(fonts.families.at(FontFamily::Proportional), proportional);
    EXPECT_EQ(fonts.families.at(FontFamily::Monospace),
              defaults.families.at(FontFamily::Monospace));
    ASSERT_TRUE(fonts.font_data.contains("quicksand"));
    EXPECT_EQ(fonts.font_data.at("quicksand").face_index, 0);
    EXPECT_FALSE(fonts.font_data.at("quicksand").bytes.empty());
}

std::vector<std::byte> icon_bytes() {
    const auto icon = gui::resources::icon_file();
    // Copies the embedded icon file into an owned, changeable vector.
    return {icon.begin(), icon.end()};
}

// Offset of the first "IEND" at or after 54.
std::size_t first_end(const std::vector<std::byte>& icon) {
    // Searching starts at 54, the offset the cases below call where the PNG starts. A result of 0
    // means not found, which the callers' `end > 54` check turns into a failure.
    for (std::size_t at = 54; at + 4 <= icon.size(); ++at)
        if (std::memcmp(icon.data() + at, "IEND", 4) == 0) return at;
    return 0;
}

TEST(Icon, TheFirstImageIsTheLargeOne) {
    const auto image = gui::load_icon_image();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 256);
    EXPECT_EQ(image->height, 256);
    // Four bytes per pixel: 256 × 256 × 4 = 262144 bytes.
    EXPECT_EQ(image->rgba.size(), 256u * 256u * 4u);
}

TEST(Icon, AnImageWithoutItsEndIsNoImage) {
    const std::vector<std::byte> icon = icon_bytes();
    const std::size_t end = first_end(icon);
    // The real icon must contain an end chunk for the cut cases to mean anything.
    ASSERT_GT(end, 54u);
    struct Case {
        std::string name;
        std::vector<std::byte> bytes;
        bool image;
    };
    std::vector<std::byte> no_end = icon;
    // Every "IEND" from 54 on becomes "XEND", so no end chunk remains.
    for (std::size_t at = 54; at + 4 <= no_end.size(); ++at)
        if (std::memcmp(no_end.data() + at, "IEND", 4) == 0) no_end[at] = std::byte{'X'};
    std::vector<std::byte> not_png = icon;
    // Changing the byte at 55 spoils the start of the PNG.
    not_png[55] = std::byte{'X'};
    // The end chunk is its 4-byte type followed by a 4-byte checksum with no data, so `end + 8` is
    // the shortest whole image and `end + 7` cuts one checksum byte.
    const std::vector<Case> cases = {
        {"cut right after the end chunk", {icon.begin(), icon.begin() + end + 8}, true},
        {"cut inside the end chunk's checksum", {icon.begin(), icon.begin() + end + 7}, false},
        {"no end chunk anywhere", no_end, false},
        {"no PNG at offset 54", not_png, false},
        {"too short", {icon.begin(), icon.begin() + 57}, false},
    };
    for (const Case& c : cases) {
        const auto image = gui::decode_icon_image(c.bytes);
        EXPECT_EQ(image.has_value(), c.image) << c.name;
        if (image) {
            EXPECT_EQ(image->width, 256) << c.name;
        }
    }
}

}  // namespace
}  // namespace zembrix::testing
