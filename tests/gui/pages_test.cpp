// The window's pages driven frame by frame: navigation and search, the status line, Home and
// its sections with real archive jobs, Settings, Updates and Account.
#include <fstream>

#include "archive/pack.hpp"
#include "core/display_path.hpp"
#include "gui/jobs.hpp"
#include "gui/pages/parts.hpp"
#include "gui/text.hpp"
#include "gui/theme.hpp"
#include "gui_support.hpp"

namespace zembrix::testing {
namespace {

using gui::HomeSection;
using gui::InputKind;
using gui::Language;
using gui::Page;
using gui::ui::Color;
using gui::ui::WidgetKind;
using gui::ui::WidgetRecord;

// An update check that fails at once: nothing listens on the discard port.
struct NoUpdateServer {
    ScopedEnv url{"ZEMBRIX_UPDATE_MANIFEST_URL", "http://127.0.0.1:9/zembrix/latest.json"};
};

// The captions of the buttons drawn inside the named frame.
std::vector<std::string> buttons_inside(const Harness& h, std::string_view frame) {
    // Stays empty when the frame was not drawn at all, so a missing results box compares equal to
    // an expected empty list, as in the whitespace-only search case.
    std::vector<std::string> captions;
    if (const WidgetRecord* box = h.find(WidgetKind::Frame, frame))
        for (const WidgetRecord* b : widgets_inside(h, *box, WidgetKind::Button))
            captions.push_back(b->text);
    return captions;
}

// The widget drawn inside the named frame (the Home tiles and the section buttons share
// their captions).
const WidgetRecord* find_in(const Harness& h, std::string_view frame, WidgetKind kind,
                            std::string_view text) {
    // Returns the first widget of that kind and caption inside the frame, or nullptr when either
    // the frame or the widget is absent. Callers therefore assert on the result before
    // dereferencing it.
    if (const WidgetRecord* box = h.find(WidgetKind::Frame, frame))
        for (const WidgetRecord* w : widgets_inside(h, *box, kind))
            if (w->text == text) return w;
    return nullptr;
}

// Clicks the centre of the captioned button found inside the frame. settle is handed on to
// click_at unchanged; click_section_button passes false so that a job started by the click can
// still be seen running.
void click_in(Harness& h, std::string_view frame, std::string_view caption, bool settle = true) {
    const WidgetRecord* button = find_in(h, frame, WidgetKind::Button, caption);
    // A failing ASSERT in a void helper returns from this helper only. The calling test keeps
    // running, so its later expectations may fail as well.
    ASSERT_NE(button, nullptr) << caption;
    h.click_at(button->rect.GetCenter(), settle);
}

// Clicks the section card's own start button; the job it starts is still running after it.
void click_section_button(Harness& h, std::string_view caption) {
    // Home tiles and section buttons share captions. Searching only inside section-card makes the
    // click land on the start button and not on the tile.
    click_in(h, "section-card", caption, false);
}

// Looks a widget up by kind and text and marks the test failed when it is absent. The test still
// carries on with a reference it can read.
const WidgetRecord& require(const Harness& h, WidgetKind kind, std::string_view text) {
    const WidgetRecord* w = h.find(kind, text);
    if (w == nullptr) {
        ADD_FAILURE() << "missing widget " << text;
        // One shared default-constructed record is returned on failure. Expectations that follow
        // then compare against its default fields instead of dereferencing null.
        static const WidgetRecord none;
        return none;
    }
    return *w;
}

// The selected flag moves with the page, so exactly one of Inicio and Ajustes is selected here.
// Buscar only opens the search box and leaves the current page as it was.
TEST(TopBar, NavigationButtonsSwitchThePageAndShowWhichIsCurrent) {
    Harness h;
    h.frames(2);
    EXPECT_TRUE(require(h, WidgetKind::Button, "Inicio").selected);
    h.click(WidgetKind::Button, "Ajustes");
    EXPECT_EQ(h.app.page, Page::Settings);
    EXPECT_TRUE(require(h, WidgetKind::Button, "Ajustes").selected);
    EXPECT_FALSE(require(h, WidgetKind::Button, "Inicio").selected);
    h.click(WidgetKind::Button, "Cuenta");
    EXPECT_EQ(h.app.page, Page::Account);
    h.click(WidgetKind::Button, "Buscar");
    EXPECT_TRUE(h.app.search_open);
    EXPECT_EQ(h.app.page, Page::Account);
}

TEST(TopBar, AccountButtonExplainsItselfAlsoWhenCompact) {
    // 980 is a full bar and 700 is a compact one (the switch is at 900, see the next test). The
    // tooltip must appear in both, because the compact bar drops the caption text.
    for (const float width : {980.0f, 700.0f}) {
        Harness h({width, 700});
        h.frames(2);
        h.move_to(require(h, WidgetKind::Button, "Cuenta").rect.GetCenter());
        h.frames(2);
        EXPECT_NE(h.find(WidgetKind::Tooltip, "Cuenta: proximamente."), nullptr) << width;
    }
}

// 899 is the last compact width. Buttons there are a fixed 42 by 40 icon, and the brand label is
// not drawn.
TEST(TopBar, CompactBarIsNarrowWithIconOnlyButtons) {
    Harness h({899, 700});
    h.frames(2);
    const WidgetRecord& bar = require(h, WidgetKind::Frame, "top-bar");
    EXPECT_LE(bar.rect.GetWidth(), 340.0f);
    const WidgetRecord& home = require(h, WidgetKind::Button, "Inicio");
    EXPECT_EQ(home.rect.GetWidth(), 42.0f);
    EXPECT_EQ(home.rect.GetHeight(), 40.0f);
    EXPECT_EQ(h.find(WidgetKind::Label, "Zembrix"), nullptr);  // the brand shows its logo alone

    // One point wider crosses to the full bar: buttons become 130 wide and the bar is 860 wide in
    // a 900-wide window.
    h.resize({900, 700});
    h.frames(2);
    EXPECT_EQ(require(h, WidgetKind::Button, "Inicio").rect.GetWidth(), 130.0f);
    EXPECT_EQ(require(h, WidgetKind::Frame, "top-bar").rect.GetWidth(), 860.0f);
}

// Each case sets the language and query directly and draws two frames. It then reads which result
// buttons sit inside search-results, in the order they are drawn.
TEST(Search, MatchesTheCurrentLanguagesLabelsInOrder) {
    struct Case {
        Language language;
        std::string query;
        bool box;
        std::vector<std::string> results;
    };
    // Cases in order: "ajus" matches only Spanish labels; matching ignores case; ideographic and
    // no-break spaces are trimmed; a blank query draws no results box at all. A query that matches
    // nothing still draws an empty box.
    const std::vector<Case> cases = {
        {Language::SpanishLatam, "  ajus  ", true, {"Ajustes"}},
        {Language::English, "  ajus  ", true, {}},
        {Language::English, "a", true, {"Extract", "Archive Tools", "Updates", "Account"}},
        {Language::SpanishLatam, "HERRAMIENTAS", true, {"Herramientas del archivo"}},
        {Language::SpanishLatam, "\u3000web\u00a0", true, {"Sitio web"}},
        {Language::English, "   ", false, {}},
    };
    for (const Case& c : cases) {
        Harness h;
        h.app.language = c.language;
        h.app.search_open = true;
        h.app.search_query = c.query;
        h.frames(2);
        EXPECT_EQ(h.find(WidgetKind::Frame, "search-results") != nullptr, c.box) << c.query;
        EXPECT_EQ(buttons_inside(h, "search-results"), c.results) << c.query;
        // Trimming is used only for matching. The stored query keeps its surrounding spaces.
        EXPECT_EQ(h.app.search_query, c.query);  // never trimmed in place
    }
}

TEST(Search, CaseFoldingAndTrimmingFollowUnicode) {
    EXPECT_EQ(gui::to_lower("ÉTÉ ÀÑO Straße İ"), "été àño straße i̇");
    // Em space, tab, newline and ideographic space all count as whitespace on both ends.
    EXPECT_EQ(gui::trim_whitespace("\u2003\t tools \u3000\n"), "tools");
    EXPECT_EQ(gui::trim_whitespace("\u200bx"), "\u200bx");  // a zero-width space is no space
    // The literal is split because a hex escape consumes every following hex digit, and B is one.
    // The invalid byte 0xff passes through untouched while the ASCII letters around it are still
    // lowered.
    EXPECT_EQ(gui::to_lower("A\xff"
                            "B"),
              "a\xff"
              "b");
}

// Starting on Settings shows that a result navigates to both a page and a Home section. Choosing
// it also closes the search and empties the query.
TEST(Search, PickingAResultGoesThereAndClosesTheSearch) {
    Harness h;
    h.app.page = Page::Settings;
    h.app.search_open = true;
    h.app.search_query = "herr";
    h.frames(2);
    h.click(WidgetKind::Button, "Herramientas del archivo");
    EXPECT_EQ(h.app.page, Page::Home);
    EXPECT_EQ(h.app.home_section, HomeSection::ArchiveTools);
    EXPECT_FALSE(h.app.search_open);
    EXPECT_EQ(h.app.search_query, "");
}

// The Website result opens the site URL through the context's URL requests and leaves the Updates
// page showing. Only the search box closes.
TEST(Search, WebsiteOpensTheProductPageAndKeepsThePage) {
    Harness h;
    h.app.language = Language::English;
    h.app.page = Page::Updates;
    h.app.search_open = true;
    h.app.search_query = "web";
    h.frames(2);
    h.click(WidgetKind::Button, "Website");
    EXPECT_EQ(opened_urls(h), std::vector<std::string>{gui::kWebsiteUrl});
    EXPECT_EQ(h.app.page, Page::Updates);
    EXPECT_FALSE(h.app.search_open);
}

// Both Website actions: when no browser takes the page, the status line says so in red, in
// the language of the window when the button was pressed.
TEST(Website, NoBrowserToOpenItIsAFailureInTheStatusLine) {
    // road names the route by which the button is reached. press reaches and clicks it. shown is
    // the exact status expected after the open fails.
    struct Case {
        std::string road;
        Language language;
        std::function<void(Harness&)> press;
        std::string shown;
    };
    // Builds a press that opens Settings and clicks the captioned button there.
    const auto settings_button = [](const std::string& caption) {
        return [caption](Harness& h) {
            h.app.page = Page::Settings;
            h.frames(2);
            h.click(WidgetKind::Button, caption);
        };
    };
    // Builds a press that opens the search with the query and clicks the captioned result.
    const auto search_result = [](const std::string& query, const std::string& caption) {
        return [query, caption](Harness& h) {
            h.app.search_open = true;
            h.app.search_query = query;
            h.frames(2);
            h.click(WidgetKind::Button, caption);
        };
    };
    // The failure text is the Error's message followed by its cause, joined with ": ". The Error
    // built below produces exactly this string.
    const std::string reason = "failed to open https://zembrix.app/: Operation not supported";
    const std::vector<Case> cases = {
        {"Settings", Language::SpanishLatam, settings_button("↗  Sitio web"),
         "No se pudo abrir el sitio web: " + reason},
        {"Settings", Language::English, settings_button("↗  Website"),
         "Could not open the website: " + reason},
        {"search", Language::SpanishLatam, search_result("sitio", "Sitio web"),
         "No se pudo abrir el sitio web: " + reason},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.road + " " + c.shown);
        Harness h;
        h.app.language = c.language;
        c.press(h);
        // Draining the recorded requests gives the one request that the press made. Its failure
        // callback is invoked by hand further down.
        std::vector<gui::ui::UrlRequest> asked = h.ctx.take_opened_urls();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].url, gui::kWebsiteUrl);
        ASSERT_TRUE(asked[0].on_failure);
        // The language is flipped before the failure arrives. The expected text being in the
        // original language proves the prefix is chosen when the button is pressed, not when the
        // callback runs.
        h.app.language =
            c.language == Language::English ? Language::SpanishLatam : Language::English;
        asked[0].on_failure(
            Error("failed to open https://zembrix.app/", {"Operation not supported"}));
        EXPECT_EQ(h.app.status, c.shown);
        EXPECT_TRUE(h.app.status_is_error);
    }
}

// The field has focus as soon as it opens, and closing it clears the query. Reopening shows an
// empty field with focus again.
TEST(Search, CloseEmptiesTheFieldAndReopeningFocusesIt) {
    Harness h;
    h.frames(2);
    h.click(WidgetKind::Button, "Buscar");
    h.frames(2);
    EXPECT_TRUE(require(h, WidgetKind::TextEdit, "").selected) << "the empty field has focus";
    h.type("xyz");
    EXPECT_EQ(h.app.search_query, "xyz");
    // The close button draws only a glyph, so its caption is the empty string.
    h.click(WidgetKind::Button, "");  // the close button: glyph only
    EXPECT_FALSE(h.app.search_open);
    EXPECT_EQ(h.app.search_query, "");
    h.click(WidgetKind::Button, "Buscar");
    h.frames(2);
    // The field is looked up by its name, "search", because its text is now empty.
    const WidgetRecord* field = h.drawn().named(WidgetKind::TextEdit, "search");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text, "");
    EXPECT_TRUE(field->selected);
}

// Only the dot changes colour: weak for the empty "ready" status, red for errors and green
// otherwise. The text always uses the palette's normal text colour.
TEST(StatusLine, DotAndTextFollowTheStatus) {
    struct Case {
        std::string status;
        bool error;
        Language language;
        std::string shown;
        Color dot;
    };
    const Color weak = gui::palette(false).weak_text_color();
    // An empty status reads as ready even when the error flag is set. The second case checks this
    // with a weak dot in English.
    const std::vector<Case> cases = {
        {"", false, Language::SpanishLatam, "Listo", weak},
        {"", true, Language::English, "Ready", weak},
        {"No se pudo comprimir: x", true, Language::SpanishLatam, "No se pudo comprimir: x",
         Color::rgb(238, 93, 93)},
        {"Creado: a.zorv", false, Language::English, "Creado: a.zorv", Color::rgb(82, 205, 137)},
    };
    for (const Case& c : cases) {
        Harness h;
        h.app.theme = gui::Theme::Light;
        h.app.status = c.status;
        h.app.status_is_error = c.error;
        h.app.language = c.language;
        h.frames(2);
        EXPECT_EQ(require(h, WidgetKind::Label, "●").color, c.dot) << c.shown;
        const WidgetRecord& text = require(h, WidgetKind::Label, c.shown);
        EXPECT_EQ(text.color, gui::palette(false).text_color()) << c.shown;
    }
}

// The footer with name and version is drawn from a 900-point window up and is hidden at 899.
TEST(StatusLine, FooterShowsFrom900PointsOn) {
    Harness h({900, 700});
    h.frames(2);
    EXPECT_NE(h.find(WidgetKind::Label, "Zembrix v0.4.0 · VELORANDIX"), nullptr);
    h.resize({899, 700});
    h.frames(2);
    EXPECT_EQ(h.find(WidgetKind::Label, "Zembrix v0.4.0 · VELORANDIX"), nullptr);
}

// At each width a long error must wrap inside bottom-panel and never be clipped. Once it is short
// again, the status goes back to one line.
TEST(StatusLine, ShowsTheWholeTextOverTheLinesItNeeds) {
    const std::string refused =
        "No se pudo comprimir: refusing to overwrite existing file: /home/ana/Documentos/"
        "proyectos de la oficina/2024/fotos de las vacaciones en la playa/resumen final.zorv";
    for (const float width : {480.0f, 700.0f, 980.0f}) {
        SCOPED_TRACE(width);
        Harness h({width, 700});
        h.frames(2);
        // The height of the one-line ready text is the baseline for "wrapped" and for "one line
        // again" below.
        const float one_line = require(h, WidgetKind::Label, "Listo").rect.GetHeight();
        const ImRect ready_dot = require(h, WidgetKind::Label, "●").rect;
        h.app.status = refused;
        h.app.status_is_error = true;
        h.frames(3);
        const WidgetRecord& text = require(h, WidgetKind::Label, refused);
        const WidgetRecord& panel = require(h, WidgetKind::Frame, "bottom-panel");
        const WidgetRecord& dot = require(h, WidgetKind::Label, "●");
        EXPECT_GT(text.rect.GetHeight(), one_line);  // wrapped, not cut
        EXPECT_TRUE(panel.rect.Contains(text.rect));
        // 18 points is the panel's right margin. The text must end before it.
        EXPECT_LE(text.rect.Max.x, width - 18);  // inside the panel's margin
        EXPECT_GT(text.rect.Min.x, dot.rect.Max.x);
        // The dot keeps its horizontal place while the text beside it grows taller.
        EXPECT_EQ(dot.rect.Min.x, ready_dot.Min.x);
        // The page gives up the height the status takes.
        EXPECT_LE(require(h, WidgetKind::Frame, "central-panel").rect.Max.y, panel.rect.Min.y);
        if (width >= 900) {
            const WidgetRecord& footer =
                require(h, WidgetKind::Label, "Zembrix v0.4.0 · VELORANDIX");
            EXPECT_LT(text.rect.Max.x, footer.rect.Min.x);
        }
        // Short again, one line again.
        h.app.status = "Creado: a.zorv";
        h.frames(3);
        EXPECT_EQ(require(h, WidgetKind::Label, "Creado: a.zorv").rect.GetHeight(), one_line);
        EXPECT_EQ(require(h, WidgetKind::Label, "●").rect.Min.y, ready_dot.Min.y);
    }
}

// A window 420 high caps the status area near a quarter of its height, 105 points. The panel may
// take at most 105 + 18 + 1, and the central panel keeps at least 200.
TEST(StatusLine, ATextTallerThanAQuarterOfTheWindowScrolls) {
    Harness h({480, 420});
    std::string path;
    while (path.size() < 3000) path += "/carpeta" + std::to_string(path.size());
    h.app.status = "No se pudo comprimir: input path does not exist: " + path;
    h.app.status_is_error = true;
    h.frames(4);
    const WidgetRecord& text = require(h, WidgetKind::Label, h.app.status);
    const WidgetRecord& panel = require(h, WidgetKind::Frame, "bottom-panel");
    EXPECT_GT(text.rect.GetHeight(), 420.0f / 4);  // the whole text, drawn in its area
    EXPECT_LE(panel.rect.GetHeight(), 420.0f / 4 + 18 + 1);
    EXPECT_GE(require(h, WidgetKind::Frame, "central-panel").rect.GetHeight(), 200);
    // The wheel over it brings the end of the text into view.
    const float top = text.rect.Min.y;
    h.move_to(panel.rect.GetCenter());
    // A negative wheel value scrolls down. It is written straight into ImGui's input state and
    // used by the frames that follow.
    ImGui::GetIO().MouseWheel = -3;
    h.frames(2);
    EXPECT_LT(require(h, WidgetKind::Label, h.app.status).rect.Min.y, top);
}

// At 1500 wide the column stops at 1120 and is centred on 750, half the window width.
TEST(PageColumn, IsAtMost1120WideAndCentred) {
    Harness wide({1500, 1000});
    wide.frames(3);
    const WidgetRecord& card = require(wide, WidgetKind::Frame, "tiles-card");
    EXPECT_EQ(card.rect.GetWidth(), 1120.0f);
    EXPECT_NEAR(card.rect.GetCenter().x, 750.0f, 1.0f);

    Harness narrow({980, 1000});
    narrow.frames(3);
    // Below the cap, the column is the window less the two 28-point central margins. The warm
    // strip still spans the full 980 and is 3 high.
    EXPECT_EQ(require(narrow, WidgetKind::Frame, "tiles-card").rect.GetWidth(), 980.0f - 56);
    const WidgetRecord& strip = require(narrow, WidgetKind::Custom, "warm-strip");
    EXPECT_EQ(strip.rect.GetWidth(), 980.0f);
    EXPECT_EQ(strip.rect.GetHeight(), 3.0f);
}

TEST(Home, TilesShowGlyphsOnlyBelow560PointsAndNeverShrinkUnder42) {
    // Inside the tiles card: the window less the central margins (28 each) and the card's 5.
    struct Case {
        float window;
        std::string compress_caption;
        float tile_width;
    };
    // Trace for 626: 626 − 56 − 10 = 560 inside the card, so each of the three tiles is (560 − 12)
    // / 3 ≈ 182.67 and keeps its caption. At 625, 559 points is below 560, so tiles show the glyph
    // alone. The 154 case checks the 42-point floor.
    const std::vector<Case> cases = {
        {626, "⤓  Comprimir", (560.0f - 12) / 3},
        {625, "⤓", (559.0f - 12) / 3},
        {154, "⤓", 42},  // 120 inside: (120 - 12) / 3 would be 36
    };
    for (const Case& c : cases) {
        Harness h({c.window, 1200});
        h.frames(3);
        const WidgetRecord& tile = require(h, WidgetKind::Button, c.compress_caption);
        EXPECT_NEAR(tile.rect.GetWidth(), c.tile_width, 0.01f) << c.window;
        // The Compress tile is the selected one by default: strong black text on the accent fill.
        EXPECT_TRUE(tile.strong);
        EXPECT_EQ(tile.color, gui::ui::kBlack);
        EXPECT_EQ(tile.fill, gui::kAccent);
        // The tooltip names the action at every width, including when only the glyph is drawn.
        h.move_to(tile.rect.GetCenter());
        h.frames(2);
        EXPECT_NE(h.find(WidgetKind::Tooltip, "Comprimir"), nullptr) << c.window;
    }
}

// After the click the Extract description is shown. The previously selected Compress tile loses
// its fill and its strong text.
TEST(Home, TileClickChoosesTheSection) {
    Harness h;
    h.frames(2);
    click_in(h, "tiles-card", "⤒  Extraer");
    EXPECT_EQ(h.app.home_section, HomeSection::Extract);
    EXPECT_NE(h.find(WidgetKind::Label, "Recupera el contenido de un archivo .zorv."), nullptr);
    const WidgetRecord* unselected = find_in(h, "tiles-card", WidgetKind::Button, "⤓  Comprimir");
    ASSERT_NE(unselected, nullptr);
    EXPECT_EQ(unselected->fill, Color::transparent());
    EXPECT_FALSE(unselected->strong);
}

// The drop zone's look follows the context's files-hovering flag frame by frame. One frame after
// each change is enough for it to update.
TEST(Home, DropZoneLightsUpWhileFilesHover) {
    Harness h;
    h.app.theme = gui::Theme::Light;
    h.frames(2);
    EXPECT_EQ(require(h, WidgetKind::Frame, "drop-zone").stroke.width, 1.0f);
    EXPECT_NE(h.find(WidgetKind::Label, "Arrastra y suelta"), nullptr);
    h.ctx.set_files_hovering(true);
    h.frame();
    const WidgetRecord& zone = require(h, WidgetKind::Frame, "drop-zone");
    // While files hover: a 2-point accent stroke, a warm fill and the drop prompt. Once hovering
    // stops, the plain prompt returns.
    EXPECT_EQ(zone.stroke, (gui::ui::Stroke{2.0f, gui::kAccent}));
    EXPECT_EQ(zone.fill, Color::rgb(255, 247, 239));
    EXPECT_NE(h.find(WidgetKind::Label, "Suelta aquí para preparar la acción"), nullptr);
    h.ctx.set_files_hovering(false);
    h.frame();
    EXPECT_NE(h.find(WidgetKind::Label, "Arrastra y suelta"), nullptr);
}

// install_job gives the app a running job titled Held that ends only when its sender sends
// Finished. That lets the test lay out the job card while it is present.
TEST(Home, JobCardStandsBetweenTheDropZoneAndTheSection) {
    Harness h({980, 1000});
    const gui::JobSender job = install_job(h.app, "Held");
    h.frames(3);
    const float drop = require(h, WidgetKind::Frame, "drop-zone").rect.Max.y;
    const float card = require(h, WidgetKind::Frame, "job-card").rect.Min.y;
    const float section = require(h, WidgetKind::Frame, "section-card").rect.Min.y;
    EXPECT_LT(drop, card);
    EXPECT_LT(card, section);
    // A running job keeps asking for repaints. After it finishes and its card is gone, it stops
    // asking.
    EXPECT_TRUE(h.ctx.repaint_requested());
    job.send(gui::job_event::Finished{std::string("done")});
    ASSERT_TRUE(h.until_job_done());
    h.frames(2);
    EXPECT_EQ(h.find(WidgetKind::Frame, "job-card"), nullptr);
    EXPECT_FALSE(h.ctx.repaint_requested());
}

TEST(Compress, BlankPathsAreRefusedAndStartNoJob) {
    // A blank or whitespace-only field on either side refuses the compress. This sets a localized
    // error status and starts no job.
    const std::pair<std::string, std::string> cases[] = {
        {"", "out.zorv"}, {"in.txt", "   "}, {" \t", ""}};
    for (const auto& [input, output] : cases) {
        Harness h;
        h.app.compress_input = input;
        h.app.compress_output = output;
        h.frames(2);
        click_section_button(h, "⤓  Comprimir");
        EXPECT_EQ(h.app.status, "Elige una entrada y un archivo .zorv de salida.");
        EXPECT_TRUE(h.app.status_is_error);
        EXPECT_FALSE(h.app.job.has_value());
    }
    // Extract refuses in the same way when the destination is empty, here in English.
    Harness h;
    h.app.language = Language::English;
    h.app.home_section = HomeSection::Extract;
    h.app.extract_archive = "a.zorv";
    h.frames(2);
    click_section_button(h, "⤒  Extract");
    EXPECT_EQ(h.app.status, "Choose an archive and destination folder.");
    EXPECT_TRUE(h.app.status_is_error);
    EXPECT_FALSE(h.app.job.has_value());
}

TEST(Compress, TrimmedPathsRoundTripThroughCompressAndExtract) {
    TempDir dir;
    write_file(dir / "in" / "note.txt", "hello window");
    Harness h;
    // Spaces and tabs around both paths are trimmed for the job, but the fields keep them as typed
    // (checked below).
    h.app.compress_input = "  " + (dir / "in").string() + "  ";
    h.app.compress_output = "\t" + (dir / "out.zorv").string() + " ";
    h.frames(2);
    click_section_button(h, "⤓  Comprimir");
    ASSERT_TRUE(h.app.job.has_value());
    EXPECT_EQ(h.app.job->title, "Comprimiendo archivo...");
    EXPECT_EQ(h.app.status, "Trabajando...");
    ASSERT_TRUE(h.until_job_done());
    EXPECT_EQ(h.app.status, "Creado: " + display_path(dir / "out.zorv"));
    EXPECT_FALSE(h.app.status_is_error);
    // Starting the job did not rewrite the input field.
    EXPECT_EQ(h.app.compress_input, "  " + (dir / "in").string() + "  ");

    // Extract reads the archive just written, with its own surrounding spaces, into a fresh
    // folder. Success reports the destination through display_path.
    h.app.home_section = HomeSection::Extract;
    h.app.extract_archive = " " + (dir / "out.zorv").string();
    h.app.extract_destination = (dir / "restored").string() + "  ";
    h.frames(2);
    click_section_button(h, "⤒  Extraer");
    ASSERT_TRUE(h.until_job_done());
    EXPECT_EQ(h.app.status, "Extraído en: " + display_path(dir / "restored"));
    EXPECT_EQ(read_file(dir / "restored" / "note.txt"), "hello window");

    // The same again meets the files it wrote: the engine's refusal, prefixed.
    click_section_button(h, "⤒  Extraer");
    ASSERT_TRUE(h.until_job_done());
    // Extracting into the same folder a second time fails in the engine. The status is that
    // failure prefixed with the localized "could not extract" text.
    EXPECT_TRUE(h.app.status.starts_with("No se pudo extraer: ")) << h.app.status;
    EXPECT_TRUE(h.app.status_is_error);
}

// With Held running, every start button in every Home section is drawn disabled.
TEST(Compress, StartButtonsAreDisabledWhileAnyJobRuns) {
    Harness h;
    const gui::JobSender job = install_job(h.app, "Held");
    h.frames(2);
    ASSERT_NE(find_in(h, "section-card", WidgetKind::Button, "⤓  Comprimir"), nullptr);
    EXPECT_FALSE(find_in(h, "section-card", WidgetKind::Button, "⤓  Comprimir")->enabled);
    h.app.compress_input = "a";
    h.app.compress_output = "b.zorv";
    // Clicking the disabled button does nothing: the running job is still Held, and no compress
    // job has replaced it.
    click_section_button(h, "⤓  Comprimir");
    EXPECT_EQ(h.app.job->title, "Held");
    h.app.home_section = HomeSection::Extract;
    h.frames(2);
    ASSERT_NE(find_in(h, "section-card", WidgetKind::Button, "⤒  Extraer"), nullptr);
    EXPECT_FALSE(find_in(h, "section-card", WidgetKind::Button, "⤒  Extraer")->enabled);
    h.app.home_section = HomeSection::ArchiveTools;
    h.frames(2);
    for (const char* caption : {"i  Info", "✓  Verificar", "→  Usar para extraer"})
        EXPECT_FALSE(require(h, WidgetKind::Button, caption).enabled) << caption;
}

// One table covers every path row. The pointer to member names the app field that the dialog's
// answer writes into.
TEST(PathRows, BrowseOpensTheRowsDialogAndTakesItsAnswer) {
    using Kind = gui::ui::DialogRequest::Kind;
    struct Case {
        HomeSection section;
        InputKind input_kind;
        std::string row;  // the row label
        Kind kind;
        bool archive_filter;
        std::string default_name;
        // Pointer to the GuiApp string that the row edits. It is used both to seed the field with
        // "kept" and to read it back.
        std::string gui::GuiApp::*field;
    };
    const std::vector<Case> cases = {
        {HomeSection::Compress, InputKind::File, "Entrada", Kind::OpenFile, false, "",
         &gui::GuiApp::compress_input},
        {HomeSection::Compress, InputKind::Folder, "Entrada", Kind::PickFolder, false, "",
         &gui::GuiApp::compress_input},
        {HomeSection::Compress, InputKind::File, "Salida", Kind::SaveFile, true, "archive.zorv",
         &gui::GuiApp::compress_output},
        {HomeSection::Extract, InputKind::File, "Archivo", Kind::OpenFile, true, "",
         &gui::GuiApp::extract_archive},
        {HomeSection::Extract, InputKind::File, "Destino", Kind::PickFolder, false, "",
         &gui::GuiApp::extract_destination},
        {HomeSection::ArchiveTools, InputKind::File, "Archivo", Kind::OpenFile, true, "",
         &gui::GuiApp::tools_archive},
    };
    for (const Case& c : cases) {
        // 980 draws the label beside the field and 560 stacks it above. Only windows of at least
        // 900 show the full browse caption.
        for (const float width : {980.0f, 560.0f}) {  // the wide and the stacked row
            Harness h({width, 1200});
            h.app.home_section = c.section;
            h.app.compress_input_kind = c.input_kind;
            h.app.*c.field = "kept";
            h.frames(3);
            const WidgetRecord* field = h.drawn().named(WidgetKind::TextEdit, c.row);
            ASSERT_NE(field, nullptr) << c.row;
            // The row's browse button is the first one right of its field.
            const WidgetRecord* browse = nullptr;
            // A browse button is one whose caption starts with the ellipsis, lies right of the
            // field and has a vertical centre within 2 points of the field's.
            for (const WidgetRecord* b : h.drawn().all(WidgetKind::Button)) {
                if (b->text.starts_with("…") && b->rect.Min.x >= field->rect.Max.x &&
                    std::abs(b->rect.GetCenter().y - field->rect.GetCenter().y) < 2)
                    browse = b;
            }
            ASSERT_NE(browse, nullptr) << c.row << " " << width;
            EXPECT_EQ(browse->text, width >= 900 ? "…  Buscar" : "…");
            // Clicking the button records one dialog request instead of showing a dialog. Its
            // kind, filter and default name depend on the row.
            h.click_at(browse->rect.GetCenter());
            auto dialogs = h.ctx.take_dialogs();
            ASSERT_EQ(dialogs.size(), 1u) << c.row;
            EXPECT_EQ(dialogs[0].kind, c.kind) << c.row;
            EXPECT_EQ(dialogs[0].filter.has_value(), c.archive_filter) << c.row;
            if (c.archive_filter) {
                EXPECT_EQ(*dialogs[0].filter,
                          (platform::DialogFilter{"VELORANDIX Archive", "zorv"}));
            }
            EXPECT_EQ(dialogs[0].default_name, c.default_name) << c.row;
            EXPECT_EQ(h.app.status, "");  // browsing sets no status

            // Calling the result callback by hand: no path (a cancel) leaves the field as it was,
            // and a path replaces it verbatim, inner space included.
            dialogs[0].on_result(std::nullopt);
            EXPECT_EQ(h.app.*c.field, "kept") << "a cancelled dialog changes nothing";
            dialogs[0].on_result(std::filesystem::path("/tmp/chosen one.zorv"));
            EXPECT_EQ(h.app.*c.field, "/tmp/chosen one.zorv");
        }
    }
}

// The row switches layout at 620 points inside the section card. Rows at or above it put the label
// on the field's line; narrower ones stack the label above.
TEST(PathRows, UseTheGridFrom620PointsAndAStackedLabelBelow) {
    // The section card keeps 18 on each side: 620 inside it means a 656-point page column.
    for (const float inside : {620.0f, 619.0f}) {
        // 36 is the card's two 18-point sides and 56 the page's two 28-point margins. For example,
        // 620 inside needs a 712-point window.
        Harness h({inside + 36 + 56, 1200});
        h.frames(3);
        const WidgetRecord& label = require(h, WidgetKind::Label, "Entrada");
        const WidgetRecord* field = h.drawn().named(WidgetKind::TextEdit, "Entrada");
        ASSERT_NE(field, nullptr);
        if (inside >= 620) {
            EXPECT_NEAR(label.rect.GetCenter().y, field->rect.GetCenter().y, 1.0f);
            EXPECT_GT(field->rect.Min.x, label.rect.Max.x);
        } else {
            EXPECT_LE(label.rect.Max.y, field->rect.Min.y);
            // Stacked, the field fills the card's inside less 48 points. At 619 it is 571 wide.
            EXPECT_EQ(field->rect.GetWidth(), inside - 48);
        }
        EXPECT_EQ(field->rect.GetHeight(), 30.0f);
    }
    // At 150 wide the computed width would be smaller than 120, so the field is held at 120.
    Harness tiny({150, 1200});  // a field is never narrower than 120 points
    tiny.frames(3);
    EXPECT_EQ(tiny.drawn().named(WidgetKind::TextEdit, "Entrada")->rect.GetWidth(), 120.0f);
}

TEST(ArchiveTools, InfoListsTheArchiveAndVerifyChecksIt) {
    TempDir dir;
    write_file(dir / "data" / "a.txt", "alpha");
    write_file(dir / "data" / "b.txt", "bravo!");
    const auto archive = dir / "data.zorv";
    // A real archive of two small files, packed with a progress callback that ignores its events.
    ASSERT_TRUE(archive::pack_with_events(dir / "data", archive, [](ProgressPayload) {}));

    Harness h({980, 1200});
    h.app.home_section = HomeSection::ArchiveTools;
    // The leading spaces and trailing newline must be trimmed for the Info job to open the
    // archive.
    h.app.tools_archive = "  " + archive.string() + "\n";
    h.frames(2);
    h.click(WidgetKind::Button, "i  Info", false);
    ASSERT_TRUE(h.app.job.has_value());
    EXPECT_EQ(h.app.job->title, "Leyendo informacion...");
    ASSERT_TRUE(h.until_job_done());
    EXPECT_EQ(h.app.status, "Información cargada.");
    // info_text opens with version, algorithm and file count. info_entries gets one row per packed
    // file.
    EXPECT_TRUE(h.app.info_text.starts_with("Versión: 1\nAlgoritmo: ZSTD\nArchivos: 2\n"))
        << h.app.info_text;
    ASSERT_EQ(h.app.info_entries.size(), 2u);
    h.frames(3);
    // The table headers are drawn strong in the accent colour.
    for (const char* header : {"Path", "Size", "SHA-256"}) {
        const WidgetRecord& cell = require(h, WidgetKind::Label, header);
        EXPECT_TRUE(cell.strong);
        EXPECT_EQ(cell.color, gui::kAccent);
    }
    const gui::InfoEntry& first = h.app.info_entries[0];
    EXPECT_NE(h.find(WidgetKind::Label, first.path), nullptr);
    // Each row shows the size as a number followed by " bytes", and only the first 16 characters
    // of the SHA-256.
    EXPECT_NE(h.find(WidgetKind::Label, std::to_string(first.size) + " bytes"), nullptr);
    EXPECT_NE(h.find(WidgetKind::Label, first.sha256.substr(0, 16)), nullptr);
    const WidgetRecord* box = h.drawn().named(WidgetKind::TextEdit, "archive-info");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text, h.app.info_text);

    h.click(WidgetKind::Button, "✓  Verificar", false);
    ASSERT_TRUE(h.app.job.has_value());
    EXPECT_EQ(h.app.job->title, "Verificando integridad...");
    ASSERT_TRUE(h.until_job_done());
    EXPECT_EQ(h.app.status, "Verificación correcta.");
    EXPECT_FALSE(h.app.status_is_error);
}

TEST(ArchiveTools, InfoOnAnEmptyFieldReportsTheOpenFailureAndDropsTheOldRows) {
    Harness h;
    h.app.home_section = HomeSection::ArchiveTools;
    h.app.info_text = "old";
    // Rows from an earlier Info call. A failed Info must drop both these and info_text.
    h.app.info_entries = {{"x", 1, std::string(64, 'a')}};
    h.frames(2);
    h.click(WidgetKind::Button, "i  Info");
    ASSERT_TRUE(h.until_job_done());
    EXPECT_TRUE(h.app.status.starts_with("No se pudo leer la información: failed to open archive"))
        << h.app.status;
    EXPECT_TRUE(h.app.status_is_error);
    h.frames(2);
    EXPECT_EQ(h.app.info_text, "");
    EXPECT_TRUE(h.app.info_entries.empty());
    // With no entries the table is not drawn, so no header is left showing.
    EXPECT_EQ(h.find(WidgetKind::Label, "Path"), nullptr);  // no table of another archive
}

// The path goes to the Extract field exactly as typed, spaces included. Only the section changes;
// the destination, page and status stay, and no job starts.
TEST(ArchiveTools, UseForExtractCopiesThePathAsTypedAndStartsNothing) {
    Harness h;
    h.app.home_section = HomeSection::ArchiveTools;
    h.app.tools_archive = "  spaced.zorv ";
    h.app.extract_destination = "keep";
    h.frames(2);
    h.click(WidgetKind::Button, "→  Usar para extraer");
    EXPECT_EQ(h.app.extract_archive, "  spaced.zorv ");
    EXPECT_EQ(h.app.home_section, HomeSection::Extract);
    EXPECT_EQ(h.app.extract_destination, "keep");
    EXPECT_EQ(h.app.page, Page::Home);
    EXPECT_FALSE(h.app.job.has_value());
    EXPECT_EQ(h.app.status, "");
}

// Members are built in declaration order, so data exists before file is set from its
// settings_file(). NoUpdateServer points update checks at a port where they fail at once.
class SettingsPage : public ::testing::Test {
  protected:
    AppDataDir data;
    NoUpdateServer server;
    std::filesystem::path file = data.settings_file();
};

// The system theme is dark, so Automatico already shows dark visuals.
TEST_F(SettingsPage, ThemeChoiceAppliesAtOnceAndIsSaved) {
    Harness h;
    h.app.page = Page::Settings;
    h.ctx.set_system_theme(gui::ui::SystemTheme::Dark);
    h.frames(2);
    // Count of visuals installs so far. Each later change is measured against it.
    const int installs = h.ctx.visuals_installs();
    // Picking the option already chosen installs nothing and writes no settings file.
    h.click(WidgetKind::Selectable, "Automatico");  // already chosen: nothing happens
    EXPECT_EQ(h.ctx.visuals_installs(), installs);
    EXPECT_FALSE(std::filesystem::exists(file));

    h.click(WidgetKind::Selectable, "Oscuro");
    EXPECT_EQ(h.app.theme, gui::Theme::Dark);
    EXPECT_EQ(h.app.applied_visuals, 1);
    // Oscuro installs visuals again even though Automatico already showed dark ones. It also saves
    // the settings text for this language and theme.
    EXPECT_EQ(h.ctx.visuals_installs(), installs + 1);  // the same dark palette, again
    EXPECT_EQ(read_file(file), gui::settings_text(Language::SpanishLatam, gui::Theme::Dark));

    h.click(WidgetKind::Selectable, "Claro");
    // Claro switches applied_visuals to 0 and the context out of dark mode, and its option is
    // drawn selected.
    EXPECT_EQ(h.app.applied_visuals, 0);
    EXPECT_FALSE(h.ctx.visuals().dark_mode);
    EXPECT_TRUE(require(h, WidgetKind::Selectable, "Claro").selected);
}

// The first click opens the combo's popup. The second picks English, which is saved at once and
// relabels every page, status line included.
TEST_F(SettingsPage, LanguageFromTheComboSwitchesTheWholeWindow) {
    Harness h;
    h.app.page = Page::Settings;
    h.frames(2);
    h.click(WidgetKind::ComboBox, "Español LATAM");
    h.click(WidgetKind::Selectable, "English");
    EXPECT_EQ(h.app.language, Language::English);
    EXPECT_EQ(read_file(file), gui::settings_text(Language::English, gui::Theme::Automatic));
    h.frames(2);
    EXPECT_NE(h.find(WidgetKind::Label, "Ready"), nullptr);
    EXPECT_NE(h.find(WidgetKind::Label, "Interface language"), nullptr);
    EXPECT_NE(h.find(WidgetKind::ComboBox, "English"), nullptr);
}

TEST_F(SettingsPage, AFailedSaveIsShownAndTheChoiceStays) {
    // NoAppData makes saving the settings fail.
    NoAppData none;
    Harness h;
    h.app.page = Page::Settings;
    h.frames(2);
    h.click(WidgetKind::Selectable, "Claro");
    EXPECT_EQ(h.app.theme, gui::Theme::Light);
    // The theme still changes. The save error is shown in the status as it is, without a localized
    // prefix.
    EXPECT_EQ(h.app.status, "LOCALAPPDATA is unavailable");
    EXPECT_TRUE(h.app.status_is_error);
}

// The same button on both pages is disabled while any job runs. Once enabled, it starts a check
// that fails against the fixture's unreachable server.
TEST_F(SettingsPage, UpdateChecksAreOffWhileAJobRunsAndReportFailures) {
    for (const Page page : {Page::Settings, Page::Updates}) {
        Harness h;
        h.app.page = page;
        {
            const gui::JobSender job = install_job(h.app, "Held");
            h.frames(2);
            EXPECT_FALSE(require(h, WidgetKind::Button, "↻  Buscar actualizaciones").enabled);
            job.send(gui::job_event::Finished{std::string("done")});
            ASSERT_TRUE(h.until_job_done());
        }
        h.frames(2);
        // settle is false so the check job can be seen running with its title before the test
        // waits for it.
        h.click(WidgetKind::Button, "↻  Buscar actualizaciones", false);
        ASSERT_TRUE(h.app.job.has_value());
        EXPECT_EQ(h.app.job->title, "Buscando actualizaciones...");
        ASSERT_TRUE(h.until_job_done());
        EXPECT_TRUE(
            h.app.status.starts_with("No se pudo actualizar: failed to fetch update manifest"))
            << h.app.status;
        EXPECT_TRUE(h.app.status_is_error);
    }
}

// Checks the fixed texts of the two simple pages, with their font sizes, colours and the minimum
// size of the check button.
TEST(OtherPages, UpdatesAndAccountShowTheirTexts) {
    Harness h;
    h.app.page = Page::Updates;
    h.frames(2);
    const WidgetRecord& version = require(h, WidgetKind::Label, "Zembrix 0.4.0");
    EXPECT_EQ(version.font_size, 28.0f);
    EXPECT_EQ(version.color, gui::kAccent);
    const WidgetRecord& check = require(h, WidgetKind::Button, "↻  Buscar actualizaciones");
    EXPECT_GE(check.rect.GetWidth(), 190.0f);
    EXPECT_GE(check.rect.GetHeight(), 40.0f);

    h.app.page = Page::Account;
    h.app.language = Language::English;
    h.frames(2);
    // The Account page shows a large circle glyph above a strong 22-point headline and a longer
    // sentence.
    EXPECT_EQ(require(h, WidgetKind::Label, "○").font_size, 46.0f);
    const WidgetRecord& soon = require(h, WidgetKind::Label, "Account: coming soon.");
    EXPECT_EQ(soon.font_size, 22.0f);
    EXPECT_TRUE(soon.strong);
    EXPECT_NE(h.find(WidgetKind::Label, "Your VELORANDIX account is coming soon."), nullptr);
}

}  // namespace
}  // namespace zembrix::testing
