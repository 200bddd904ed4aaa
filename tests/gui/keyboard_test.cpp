// The window from the keyboard: arrows move the focus across the top bar, the page and the
// update dialog, Space and Return press what has it, Ctrl+Tab goes between the window and
// the dialog, and a field being edited takes typed text.
#include <functional>

#include "gui/pages/parts.hpp"
#include "gui/settings.hpp"
#include "gui_support.hpp"

namespace zembrix::testing {
namespace {

using gui::HomeSection;
using gui::InputKind;
using gui::Page;

struct NoUpdateServer {
    ScopedEnv url{"ZEMBRIX_UPDATE_MANIFEST_URL", "http://127.0.0.1:9/zembrix/latest.json"};
};

const updater::UpdateManifest kOffer{"9.1.0", "http://127.0.0.1:9/setup.exe", std::nullopt};

std::string focused_text(const Harness& h) {
    const WidgetRecord* w = h.focused();
    return w == nullptr ? "(nothing)" : w->text;
}

// Moves the focus with `path` and checks that it landed on the widget captioned `target`.
void move_focus(Harness& h, const std::vector<ImGuiKey>& path, std::string_view target) {
    for (const ImGuiKey key : path) h.key(key);
    ASSERT_EQ(focused_text(h), target);
}

constexpr ImGuiKey kPressKeys[] = {ImGuiKey_Space, ImGuiKey_Enter};

std::string key_name(ImGuiKey key) {
    return key == ImGuiKey_Space ? "Space" : "Return";
}

TEST(KeyboardFocus, ArrowsGoFromTheTopBarIntoThePageAndBack) {
    Harness h;
    h.frames(2);
    EXPECT_EQ(h.focused(), nullptr) << "no ring before the keyboard is used";
    move_focus(h, {ImGuiKey_RightArrow}, "Ajustes");
    move_focus(h, {ImGuiKey_LeftArrow}, "Inicio");
    move_focus(h, {ImGuiKey_DownArrow}, "⤓  Comprimir");
    // Up from the page's first widget leaves the page for the top bar.
    move_focus(h, {ImGuiKey_UpArrow}, "Inicio");
    EXPECT_EQ(h.app.page, Page::Home);  // moving presses nothing
    EXPECT_EQ(h.app.home_section, HomeSection::Compress);
}

TEST(KeyboardFocus, TheFocusedWidgetIsScrolledIntoViewBothWays) {
    Harness h({480, 420});
    h.app.home_section = HomeSection::Extract;
    h.frames(2);
    const WidgetRecord* panel = h.find(WidgetKind::Frame, "central-panel");
    const WidgetRecord* bar = h.find(WidgetKind::Frame, "top-bar");
    ASSERT_TRUE(panel != nullptr && bar != nullptr);
    const ImRect page = panel->rect;
    const ImRect top = bar->rect;
    // Down through the section to its button, which lies below the fold at this size, and up
    // again to the top bar: every widget that takes the focus is on screen.
    const auto walk = [&](ImGuiKey key, const char* way) {
        std::vector<std::string> seen;
        ImGuiID last = 0;
        for (int i = 0; i < 20; ++i) {
            h.key(key);
            const WidgetRecord* w = h.focused();
            if (w == nullptr) {
                ADD_FAILURE() << way << ": the focus is gone";
                break;
            }
            if (w->id == last) break;
            last = w->id;
            seen.push_back(w->kind == WidgetKind::TextEdit ? w->name : w->text);
            EXPECT_TRUE(page.Contains(w->rect) || top.Contains(w->rect))
                << way << ": " << seen.back() << " at " << w->rect.Min.y << ".." << w->rect.Max.y;
        }
        return seen;
    };
    EXPECT_EQ(walk(ImGuiKey_DownArrow, "down"),
              (std::vector<std::string>{"⤓", "Archivo", "Destino", "⤒  Extraer"}));
    EXPECT_EQ(walk(ImGuiKey_UpArrow, "up"),
              (std::vector<std::string>{"Destino", "Archivo", "⤓", "Inicio"}));
}

// One widget of each kind, reached from the start with `path` and pressed with each key.
struct PressCase {
    std::string what;
    std::function<void(Harness&)> set_up;
    std::vector<ImGuiKey> path;
    std::string target;
    std::function<void(Harness&)> check;
};

TEST(KeyboardActivation, SpaceAndReturnPressTheFocusedWidget) {
    AppDataDir data;
    NoUpdateServer server;
    const auto nothing = [](Harness&) {};
    const std::vector<PressCase> cases = {
        {"navigation button",
         nothing,
         {ImGuiKey_RightArrow},
         "Ajustes",
         [](Harness& h) {
             EXPECT_EQ(h.app.page, Page::Settings);
             EXPECT_EQ(focused_text(h), "Ajustes") << "the focus stays where it was pressed";
         }},
        {"search button",
         nothing,
         {ImGuiKey_RightArrow, ImGuiKey_RightArrow, ImGuiKey_RightArrow, ImGuiKey_RightArrow},
         "Buscar",
         [](Harness& h) {
             EXPECT_TRUE(h.app.search_open);
             h.frames(2);
             EXPECT_TRUE(h.ctx.text_input_wanted()) << "the opened search field is being edited";
         }},
        {"tile",
         nothing,
         {ImGuiKey_DownArrow, ImGuiKey_RightArrow},
         "⤒  Extraer",
         [](Harness& h) {
             EXPECT_EQ(h.app.home_section, HomeSection::Extract);
             EXPECT_EQ(focused_text(h), "⤒  Extraer");
         }},
        {"input kind toggle",
         nothing,
         {ImGuiKey_DownArrow, ImGuiKey_DownArrow, ImGuiKey_RightArrow},
         "▣  Carpeta",
         [](Harness& h) { EXPECT_EQ(h.app.compress_input_kind, InputKind::Folder); }},
        {"theme value",
         [](Harness& h) { h.app.page = Page::Settings; },
         {ImGuiKey_DownArrow},
         "Claro",
         [](Harness& h) {
             EXPECT_EQ(h.app.theme, gui::Theme::Light);
             EXPECT_EQ(h.app.applied_visuals, 0);
         }},
        {"standard button",
         [](Harness& h) { h.app.page = Page::Settings; },
         {ImGuiKey_DownArrow, ImGuiKey_DownArrow, ImGuiKey_DownArrow},
         "↗  Sitio web",
         [](Harness& h) { EXPECT_EQ(opened_urls(h), std::vector<std::string>{gui::kWebsiteUrl}); }},
        {"search result",
         [](Harness& h) {
             h.app.search_open = true;
             h.app.search_query = "herr";
         },
         {ImGuiKey_DownArrow},
         "Herramientas del archivo",
         [](Harness& h) {
             EXPECT_EQ(h.app.home_section, HomeSection::ArchiveTools);
             EXPECT_FALSE(h.app.search_open);
         }},
    };
    for (const PressCase& c : cases) {
        for (const ImGuiKey key : kPressKeys) {
            SCOPED_TRACE(c.what + " with " + key_name(key));
            Harness h;
            c.set_up(h);
            h.frames(2);
            move_focus(h, c.path, c.target);
            if (::testing::Test::HasFatalFailure()) return;
            h.key(key);
            c.check(h);
        }
    }
}

TEST(KeyboardActivation, AButtonDisabledWhileFocusedIgnoresTheKeys) {
    for (const ImGuiKey key : kPressKeys) {
        SCOPED_TRACE(key_name(key));
        Harness h;
        h.app.home_section = HomeSection::ArchiveTools;
        h.app.tools_archive = "photos.zorv";
        h.frames(2);
        move_focus(h, {ImGuiKey_DownArrow, ImGuiKey_DownArrow, ImGuiKey_DownArrow}, "✓  Verificar");
        move_focus(h, {ImGuiKey_RightArrow}, "→  Usar para extraer");
        const gui::JobSender job = install_job(h.app, "Held");
        h.frames(2);
        const WidgetRecord* use = h.find(WidgetKind::Button, "→  Usar para extraer");
        ASSERT_NE(use, nullptr);
        EXPECT_FALSE(use->enabled);
        h.key(key);
        EXPECT_EQ(h.app.extract_archive, "");
        EXPECT_EQ(h.app.home_section, HomeSection::ArchiveTools);
    }
}

TEST(KeyboardActivation, TheLanguageComboOpensAndPicksFromTheKeyboard) {
    AppDataDir data;
    struct Case {
        gui::Language from;
        std::string shown;   // on the closed box, and where its list starts
        ImGuiKey step;       // to the other value
        std::string picked;  // the other value's text, as the box then shows it
    };
    const Case cases[] = {
        {gui::Language::SpanishLatam, "Español LATAM", ImGuiKey_DownArrow, "English"},
        {gui::Language::English, "English", ImGuiKey_UpArrow, "Español LATAM"},
    };
    for (const Case& c : cases) {
        for (const ImGuiKey key : kPressKeys) {
            SCOPED_TRACE(c.shown + " with " + key_name(key));
            Harness h;
            h.app.page = Page::Settings;
            h.app.language = c.from;
            h.frames(2);
            move_focus(h, {ImGuiKey_DownArrow, ImGuiKey_DownArrow}, c.shown);
            h.key(key);
            const WidgetRecord* combo = h.find(WidgetKind::ComboBox, c.shown);
            ASSERT_NE(combo, nullptr);
            EXPECT_TRUE(combo->selected) << "the list is open";
            ASSERT_EQ(focused_text(h), c.shown) << "the list starts on the current value";
            EXPECT_EQ(h.focused()->kind, WidgetKind::Selectable);
            move_focus(h, {c.step}, c.picked);
            h.key(key);
            EXPECT_NE(h.app.language, c.from);
            EXPECT_EQ(read_file(data.settings_file()),
                      gui::settings_text(h.app.language, gui::Theme::Automatic));
            h.frames(2);
            const WidgetRecord* closed = h.find(WidgetKind::ComboBox, c.picked);
            ASSERT_NE(closed, nullptr);
            EXPECT_FALSE(closed->selected);
            EXPECT_TRUE(closed->focused) << "the focus is back on the box";
        }
    }
}

TEST(KeyboardText, AFieldStartsEditingFromTheKeyboardAndTakesTypedText) {
    for (const ImGuiKey key : kPressKeys) {
        SCOPED_TRACE(key_name(key));
        Harness h;
        h.frames(2);
        h.keys(ImGuiKey_DownArrow, 3);
        const WidgetRecord* field = h.focused();
        ASSERT_NE(field, nullptr);
        ASSERT_EQ(field->name, "Entrada");
        EXPECT_FALSE(h.ctx.text_input_wanted());
        h.key(key);
        EXPECT_TRUE(h.ctx.text_input_wanted());
        EXPECT_EQ(h.app.compress_input, "") << "the key only starts the editing";
        h.type("/tmp/in put.txt");
        EXPECT_EQ(h.app.compress_input, "/tmp/in put.txt");
        // Return ends the editing and presses nothing else.
        h.key(ImGuiKey_Enter);
        EXPECT_FALSE(h.ctx.text_input_wanted());
        EXPECT_EQ(h.app.compress_input, "/tmp/in put.txt");
        EXPECT_FALSE(h.app.job.has_value());
        EXPECT_EQ(h.app.status, "");
        EXPECT_EQ(h.drawn().named(WidgetKind::TextEdit, "Entrada")->focused, true);
    }
}

TEST(KeyboardDialog, TheOfferTakesTheFocusOnItsFirstButton) {
    Harness h;
    h.frames(2);
    h.app.pending_update = kOffer;
    h.frames(3);
    EXPECT_EQ(focused_text(h), "Actualizar ahora");
    // Pressed while another job runs: the offer goes, no download starts.
    const gui::JobSender job = install_job(h.app, "Held");
    h.key(ImGuiKey_Enter);
    EXPECT_FALSE(h.app.pending_update.has_value());
    ASSERT_TRUE(h.app.job.has_value());
    EXPECT_EQ(h.app.job->title, "Held");
    EXPECT_EQ(h.find(WidgetKind::Button, "Mas tarde"), nullptr);
}

TEST(KeyboardDialog, LaterFromTheKeyboardAndCtrlTabBetweenWindowAndDialog) {
    Harness h;
    h.frames(2);
    move_focus(h, {ImGuiKey_DownArrow}, "⤓  Comprimir");
    h.app.pending_update = kOffer;
    h.app.status = "Actualizacion disponible: 9.1.0";
    h.frames(3);
    EXPECT_EQ(focused_text(h), "Actualizar ahora");
    h.key(ImGuiKey_Tab, true);
    EXPECT_EQ(focused_text(h), "⤓  Comprimir") << "back where the window's focus was";
    h.key(ImGuiKey_Tab, true);
    EXPECT_EQ(focused_text(h), "Actualizar ahora");
    move_focus(h, {ImGuiKey_RightArrow}, "Mas tarde");
    h.key(ImGuiKey_Space);
    EXPECT_FALSE(h.app.pending_update.has_value());
    EXPECT_EQ(h.app.status, "");
    h.frames(2);
    EXPECT_EQ(focused_text(h), "⤓  Comprimir");
}

TEST(KeyboardDialog, AnOfferArrivingWhileTypingLeavesTheFieldTyping) {
    Harness h;
    h.frames(2);
    h.keys(ImGuiKey_DownArrow, 3);
    h.key(ImGuiKey_Enter);
    h.type("report");
    ASSERT_TRUE(h.ctx.text_input_wanted());
    h.app.pending_update = kOffer;
    h.frames(3);
    ASSERT_NE(h.find(WidgetKind::Button, "Actualizar ahora"), nullptr);
    EXPECT_FALSE(h.find(WidgetKind::Button, "Actualizar ahora")->focused);
    EXPECT_TRUE(h.ctx.text_input_wanted());
    // The space typed next is text in the field, not a press of the offer's button.
    h.type(" 2.txt");
    EXPECT_EQ(h.app.compress_input, "report 2.txt");
    EXPECT_TRUE(h.app.pending_update.has_value());
    h.key(ImGuiKey_Enter);
    h.key(ImGuiKey_Tab, true);
    EXPECT_EQ(focused_text(h), "Actualizar ahora");
}

}  // namespace
}  // namespace zembrix::testing
