// Routing a path into Compress or Extract, and the free names proposed beside it, on real
// files.
#include "gui/frame.hpp"
#include "gui_support.hpp"

namespace zembrix::testing {
namespace {

using gui::HomeSection;
using gui::InputKind;

// Creates `names` below `dir`: a name ending in "/" is a folder, "a -> b" a symbolic link.
void create_all(const TempDir& dir, const std::vector<std::string>& names) {
    // Each entry is read in one of three forms: a symbolic link when it contains " -> ", a folder
    // when it ends in "/", and a plain file otherwise.
    for (const std::string& name : names) {
        if (const auto arrow = name.find(" -> "); arrow != std::string::npos) {
            // The 4 skips the " -> " separator. The target is stored exactly as written, so a
            // target like "gone" that is never created leaves a dangling link.
            fs::create_symlink(name.substr(arrow + 4), dir / name.substr(0, arrow));
        } else if (name.ends_with('/')) {
            fs::create_directories(dir / name);
        } else {
            // Every plain file gets the same one-byte content, because only its existence matters
            // to these tests.
            write_file(dir / name, "x");
        }
    }
}

// "<stem><extension>" and its numbered forms up to `last`.
std::vector<std::string> numbered(const std::string& stem, const std::string& extension,
                                  int last = 999) {
    std::vector<std::string> names = {stem + extension};
    // With the default `last` of 999, this makes 1000 names: "x.zorv" plus "x-1.zorv" through
    // "x-999.zorv". That fills every numbered form the cases below expect unique_path to try.
    for (int i = 1; i <= last; ++i) names.push_back(stem + "-" + std::to_string(i) + extension);
    return names;
}

TEST(OpenPath, RoutesArchivesToExtractAndAnythingElseToCompress) {
    struct Case {
        std::string name;
        std::vector<std::string> existing;
        // The path handed to open_path, relative to the temporary folder.
        std::string routed;  // below the folder
        HomeSection section;
        // Ignored for Extract cases, whose branch below never reads it.
        InputKind kind;          // Compress only
        std::string proposal;    // the proposed output or destination, below the folder
        std::string shown = {};  // how the routed path is shown, when not as given
    };
    // These cases show the routing rules. A name ending in ".zorv" in any letter case goes to
    // Extract, even when it is a folder or does not exist. Any other name goes to Compress. The
    // Compress proposal replaces the last extension with ".zorv", so "notes.zorvx" gives
    // "notes.zorv". A name that is only a leading-dot word keeps it as the stem, so ".zorv" gives
    // ".zorv.zorv". Numbers go before the last dot, so "backup.old_extraido" is taken and
    // "backup-1.old_extraido" is proposed.
    const std::vector<Case> cases = {
        {"a file",
         {"report.pdf"},
         "report.pdf",
         HomeSection::Compress,
         InputKind::File,
         "report.zorv"},
        {"a file whose archive names are taken",
         {"report.pdf", "report.zorv", "report-1.zorv"},
         "report.pdf",
         HomeSection::Compress,
         InputKind::File,
         "report-2.zorv"},
        {"every name taken", numbered("x", ".zorv"), "x.pdf", HomeSection::Compress,
         InputKind::File, "x.zorv"},
        {"a dangling link where the archive would go",
         {"report.pdf", "report.zorv -> gone"},
         "report.pdf",
         HomeSection::Compress,
         InputKind::File,
         "report.zorv"},
        {"a folder",
         {"photos/", "photos/a.jpg"},
         "photos",
         HomeSection::Compress,
         InputKind::Folder,
         "photos.zorv"},
        {"a link to a folder",
         {"real/", "linked -> real"},
         "linked",
         HomeSection::Compress,
         InputKind::Folder,
         "linked.zorv"},
        {"nothing there",
         {},
         "missing.txt",
         HomeSection::Compress,
         InputKind::File,
         "missing.zorv"},
        {"a name that is only a dotted word",
         {".zorv"},
         ".zorv",
         HomeSection::Compress,
         InputKind::File,
         ".zorv.zorv"},
        {"a longer extension",
         {"notes.zorvx"},
         "notes.zorvx",
         HomeSection::Compress,
         InputKind::File,
         "notes.zorv"},
        {"a name that is not text",
         {"\xff\xfe.pdf"},
         "\xff\xfe.pdf",
         HomeSection::Compress,
         InputKind::File,
         "archive.zorv",
         "\xEF\xBF\xBD\xEF\xBF\xBD.pdf"},
        {"an archive in capitals",
         {"Backup.ZORV"},
         "Backup.ZORV",
         HomeSection::Extract,
         InputKind::File,
         "Backup_extraido"},
        {"an archive in mixed case",
         {"mixed.ZoRv"},
         "mixed.ZoRv",
         HomeSection::Extract,
         InputKind::File,
         "mixed_extraido"},
        {"an archive whose destination name has a dot",
         {"backup.old.zorv", "backup.old_extraido/"},
         "backup.old.zorv",
         HomeSection::Extract,
         InputKind::File,
         "backup-1.old_extraido"},
        {"an archive whose destination is taken",
         {"data.zorv", "data_extraido/"},
         "data.zorv",
         HomeSection::Extract,
         InputKind::File,
         "data_extraido-1"},
        {"an archive whose destinations are taken",
         {"data.zorv", "data_extraido/", "data_extraido-1"},
         "data.zorv",
         HomeSection::Extract,
         InputKind::File,
         "data_extraido-2"},
        {"an archive not there yet",
         {},
         "later.zorv",
         HomeSection::Extract,
         InputKind::File,
         "later_extraido"},
        {"a folder named like an archive",
         {"box.zorv/"},
         "box.zorv",
         HomeSection::Extract,
         InputKind::File,
         "box_extraido"},
    };
    for (const Case& c : cases) {
        // Both languages must produce the same routed path and proposal; only the status prefix
        // differs.
        for (const Language language : {kSpanish, kEnglish}) {
            SCOPED_TRACE(c.name + (language == kEnglish ? " in English" : " in Spanish"));
            TempDir dir;
            create_all(dir, c.existing);
            gui::GuiApp app;
            app.language = language;
            // Every field is first set to a value open_path would not choose. The assertions can
            // then tell which fields it overwrote and which it left alone. status_is_error starts
            // true so the check that it is cleared means something.
            app.page = gui::Page::Settings;
            app.status_is_error = true;
            app.compress_input = "keep input";
            app.compress_output = "keep output";
            app.compress_input_kind = InputKind::Folder;
            app.extract_archive = "keep archive";
            app.extract_destination = "keep destination";
            app.tools_archive = "keep tools";

            gui::open_path(app, dir / c.routed);
            // Most cases expect the path back unchanged. A name whose bytes are not text is
            // expected in the replaced form given in `shown`.
            const std::string routed = (dir / (c.shown.empty() ? c.routed : c.shown)).string();
            const std::string proposal = (dir / c.proposal).string();
            EXPECT_EQ(app.page, gui::Page::Home);
            EXPECT_EQ(app.home_section, c.section);
            EXPECT_FALSE(app.status_is_error);
            // Compress must leave all three Extract and tools fields untouched. Extract fills both
            // the extract and tools archive and must leave the Compress fields, including the
            // kind, untouched.
            if (c.section == HomeSection::Compress) {
                EXPECT_EQ(app.compress_input_kind, c.kind);
                EXPECT_EQ(app.compress_input, routed);
                EXPECT_EQ(app.compress_output, proposal);
                EXPECT_EQ(
                    app.status,
                    text_for(language, "Listo para comprimir: ", "Ready to compress: ") + routed);
                EXPECT_EQ(app.extract_archive, "keep archive");
                EXPECT_EQ(app.extract_destination, "keep destination");
                EXPECT_EQ(app.tools_archive, "keep tools");
            } else {
                EXPECT_EQ(app.extract_archive, routed);
                // The same archive is offered for inspection as well as extraction, which matches
                // the status text checked below.
                EXPECT_EQ(app.tools_archive, routed);
                EXPECT_EQ(app.extract_destination, proposal);
                EXPECT_EQ(app.status, text_for(language, "Listo para extraer o inspeccionar: ",
                                               "Ready to extract or inspect: ") +
                                          routed);
                EXPECT_EQ(app.compress_input, "keep input");
                EXPECT_EQ(app.compress_output, "keep output");
                EXPECT_EQ(app.compress_input_kind, InputKind::Folder);
            }
        }
    }
}

// This runs without a temporary folder, on a fresh GuiApp, so the Spanish status shows the default
// language.
TEST(OpenPath, ARootIsAFolderPackedIntoTheCurrentFolder) {
    gui::GuiApp app;
    gui::open_path(app, "/");
    EXPECT_EQ(app.home_section, HomeSection::Compress);
    EXPECT_EQ(app.compress_input_kind, InputKind::Folder);
    EXPECT_EQ(app.compress_input, "/");
    // The root has no name to build an archive name from, so the proposal falls back to
    // "archive.zorv" in ".", the current folder. The same fallback appears above for a name that
    // is not text.
    EXPECT_EQ(app.compress_output, "./archive.zorv");
    EXPECT_EQ(app.status, "Listo para comprimir: /");
}

// unique_path returns the given path when nothing exists there. Otherwise it returns the lowest
// free "-N" form, so gaps are filled: with 1, 2 and 4 taken it gives "taken-3.zorv". A dangling
// link counts as free, and a link to an existing file counts as taken. An extension that is not
// text is dropped from the numbered form. When all forms up to -999 are taken, it returns the
// given path unchanged: 998 taken leaves "x-999.zorv", and 999 taken gives "x.zorv" back.
TEST(UniquePath, ProposesTheFirstFreeNumberedName) {
    struct Case {
        std::vector<std::string> existing;
        std::string given;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{}, "free.zorv", "free.zorv"},
        {{"taken.zorv"}, "taken.zorv", "taken-1.zorv"},
        {{"taken.zorv", "taken-1.zorv", "taken-2.zorv", "taken-4.zorv"},
         "taken.zorv",
         "taken-3.zorv"},
        {{"plain"}, "plain", "plain-1"},
        {{"plain/", "plain-1/"}, "plain", "plain-2"},
        {{"a.b.c"}, "a.b.c", "a.b-1.c"},
        {{"odd.\xff"}, "odd.\xff", "odd-1"},
        {{"link -> gone"}, "link", "link"},
        {{"real", "link -> real"}, "link", "link-1"},
        {numbered("x", ".zorv", 998), "x.zorv", "x-999.zorv"},
        {numbered("x", ".zorv"), "x.zorv", "x.zorv"},
        {numbered("y", ""), "y", "y"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        create_all(dir, c.existing);
        // Adds the given name to the failure message, so a failing case in the loop can be
        // identified.
        EXPECT_EQ(gui::unique_path(dir / c.given), dir / c.expected) << c.given;
    }
}

}  // namespace
}  // namespace zembrix::testing
