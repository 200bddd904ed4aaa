// The window from the keyboard: arrows move the focus across the top bar, the page and the
// update dialog, Tab and Shift+Tab go through every control in reading order, Space and Return
// press what has it, Ctrl+Tab goes between the window and the dialog, a field being edited takes
// typed text and lets go of the focus (Escape keeps what was typed), the search field takes the
// focus once and traps nothing, and a control that goes with its page when pressed hands the focus
// to the new page.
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

// What has the focus, as the Tab tests name it: a field by its name, anything else by its text.
std::string focus_name(const Harness& h) {
    const WidgetRecord* w = h.focused();
    if (w == nullptr) return "(nothing)";
    return w->kind == WidgetKind::TextEdit ? "field:" + w->name : w->text;
}

void shift_tab(Harness& h) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyShift = true;
    h.key(ImGuiKey_Tab);
    io.KeyShift = false;
    h.frame();
}

// Tab walks every control of the page in reading order, ring shown, and round again; Shift+Tab
// walks back; the arrows still move from wherever Tab left the focus.
TEST(KeyboardTab, GoesThroughEveryControlInReadingOrder) {
    struct Case {
        std::string what;
        std::function<void(Harness&)> set_up;
        std::vector<std::string> order;  // from the first control on
    };
    const std::vector<std::string> top_bar = {"Inicio", "Ajustes", "Actualizaciones", "Cuenta",
                                              "Buscar"};
    const std::vector<std::string> tiles = {"⤓  Comprimir", "⤒  Extraer",
                                            "✓  Herramientas del archivo"};
    const auto page = [&](std::vector<std::string> controls) {
        std::vector<std::string> order = top_bar;
        order.insert(order.end(), tiles.begin(), tiles.end());
        order.insert(order.end(), controls.begin(), controls.end());
        return order;
    };
    const std::vector<Case> cases = {
        {"Compress", [](Harness&) {},
         page({"▤  Archivo", "▣  Carpeta", "field:Entrada", "…  Buscar", "field:Salida",
               "…  Buscar", "⤓  Comprimir"})},
        {"Extract", [](Harness& h) { h.app.home_section = HomeSection::Extract; },
         page({"field:Archivo", "…  Buscar", "field:Destino", "…  Buscar", "⤒  Extraer"})},
        {"Archive Tools", [](Harness& h) { h.app.home_section = HomeSection::ArchiveTools; },
         page({"field:Archivo", "…  Buscar", "i  Info", "✓  Verificar", "→  Usar para extraer",
               "field:archive-info"})},
        {"Settings",
         [](Harness& h) { h.app.page = Page::Settings; },
         {"Inicio", "Ajustes", "Actualizaciones", "Cuenta", "Buscar", "Automatico", "Claro",
          "Oscuro", "Español LATAM", "↗  Sitio web", "↻  Buscar actualizaciones"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppDataDir data;
        Harness h;
        c.set_up(h);
        h.frames(2);
        std::vector<std::string> seen;
        for (std::size_t i = 0; i < c.order.size() + 1; ++i) {
            h.key(ImGuiKey_Tab);
            seen.push_back(focus_name(h));
            // A field reached by Tab is being edited (the read-only summary is only focused).
            const bool editable =
                seen.back().starts_with("field:") && seen.back() != "field:archive-info";
            EXPECT_EQ(h.ctx.text_input_wanted(), editable) << seen.back();
        }
        std::vector<std::string> round = c.order;
        round.push_back(c.order.front());  // and round again
        EXPECT_EQ(seen, round);
        std::vector<std::string> back;
        for (std::size_t i = 0; i < c.order.size(); ++i) {
            shift_tab(h);
            back.push_back(focus_name(h));
        }
        std::vector<std::string> reversed(c.order.rbegin(), c.order.rend());
        EXPECT_EQ(back, reversed);
        EXPECT_EQ(h.app.page, c.what == "Settings" ? Page::Settings : Page::Home)
            << "nothing pressed";
    }
    // From a tile reached by Tab, Right goes on to the next tile as before.
    Harness h;
    h.frames(2);
    h.keys(ImGuiKey_Tab, 6);
    ASSERT_EQ(focus_name(h), "⤓  Comprimir");
    h.key(ImGuiKey_RightArrow);
    EXPECT_EQ(focus_name(h), "⤒  Extraer");
    h.key(ImGuiKey_DownArrow);
    EXPECT_NE(focus_name(h), "(nothing)");
}

// Both paths typed, then Tab, Tab and Space: no path is replaced by the blank, and the Space
// that lands on Compress presses it.
TEST(KeyboardTab, TabTabSpaceNeverLosesAPath) {
    TempDir dir;
    write_file(dir / "report.txt", "text");
    const std::string input = (dir / "report.txt").string();
    const std::string output = (dir / "report.zorv").string();
    Harness h;
    h.frames(2);
    h.click_at(h.drawn().named(WidgetKind::TextEdit, "Entrada")->rect.GetCenter());
    h.type(input);
    h.key(ImGuiKey_Tab);
    ASSERT_EQ(focus_name(h), "…  Buscar");
    h.key(ImGuiKey_Tab);
    ASSERT_EQ(focus_name(h), "field:Salida");
    h.type(output);
    // Into a field that holds text: the caret is at its end and nothing is selected.
    shift_tab(h);
    shift_tab(h);
    ASSERT_EQ(focus_name(h), "field:Entrada");
    ASSERT_TRUE(h.ctx.text_input_wanted());
    h.type(" ");
    EXPECT_EQ(h.app.compress_input, input + " ") << "the blank goes after the path";
    h.key(ImGuiKey_Tab);
    h.key(ImGuiKey_Tab);
    ASSERT_EQ(focus_name(h), "field:Salida");
    h.key(ImGuiKey_Tab);
    h.key(ImGuiKey_Tab);
    ASSERT_EQ(focus_name(h), "⤓  Comprimir");
    EXPECT_FALSE(h.ctx.text_input_wanted());
    h.key(ImGuiKey_Space);
    EXPECT_EQ(h.app.compress_input, input + " ");
    EXPECT_EQ(h.app.compress_output, output);
    ASSERT_TRUE(h.app.job.has_value()) << "Space pressed Compress";
    ASSERT_TRUE(h.until_job_done());
    EXPECT_EQ(h.app.status, "Creado: " + output);
    EXPECT_TRUE(fs::exists(dir / "report.zorv"));
}

// Return on a field reached by the arrows starts its editing the same way: at the end.
TEST(KeyboardTab, EditingStartedFromTheKeyboardAppendsToTheText) {
    for (const ImGuiKey key : kPressKeys) {
        SCOPED_TRACE(key_name(key));
        Harness h;
        h.app.compress_input = "/srv/data";
        h.frames(2);
        h.keys(ImGuiKey_DownArrow, 3);
        ASSERT_EQ(focus_name(h), "field:Entrada");
        h.key(key);
        h.type("/more");
        EXPECT_EQ(h.app.compress_input, "/srv/data/more");
    }
}

// With the update dialog holding the focus, Tab goes round its buttons only.
TEST(KeyboardTab, StaysInTheUpdateDialog) {
    Harness h;
    h.frames(2);
    h.app.pending_update = kOffer;
    h.frames(3);
    ASSERT_EQ(focus_name(h), "Actualizar ahora");
    h.key(ImGuiKey_Tab);
    EXPECT_EQ(focus_name(h), "Mas tarde");
    h.key(ImGuiKey_Tab);
    EXPECT_EQ(focus_name(h), "Actualizar ahora");
    shift_tab(h);
    EXPECT_EQ(focus_name(h), "Mas tarde");
    EXPECT_TRUE(h.app.pending_update.has_value());
}

// Presses `key` until the focus is on a widget that `is_it` accepts (at most ten times).
void walk_to(Harness& h, ImGuiKey key, const std::function<bool(const WidgetRecord&)>& is_it) {
    for (int i = 0; i < 10; ++i) {
        if (h.focused() != nullptr && is_it(*h.focused())) return;
        h.key(key);
    }
    ASSERT_TRUE(h.focused() != nullptr && is_it(*h.focused())) << "ended on " << focused_text(h);
}

// The field being edited, or null.
const WidgetRecord* editing(const Harness& h) {
    for (const WidgetRecord& w : h.drawn().widgets)
        if (w.kind == WidgetKind::TextEdit && w.selected) return &w;
    return nullptr;
}

// The widget that holds ImGui's keyboard focus, its ring shown or not.
const WidgetRecord* holding_focus(const Harness& h) {
    const ImGuiID nav = ImGui::GetCurrentContext()->NavId;
    for (const WidgetRecord& w : h.drawn().widgets)
        if (w.id != 0 && w.id == nav) return &w;
    return nullptr;
}

TEST(KeyboardText, EscapeEndsTheEditingAndKeepsWhatWasTyped) {
    struct Case {
        std::string what;
        HomeSection section;
        std::string field;
        std::string before;  // the field's text when the editing starts
        bool from_keyboard;  // editing started with Return on the focused field, else a click
    };
    const Case cases[] = {
        {"Compress input, clicked", HomeSection::Compress, "Entrada", "", false},
        {"Compress input, from the keyboard", HomeSection::Compress, "Entrada", "", true},
        {"Extract destination holding a path", HomeSection::Extract, "Destino", "/srv/dest", false},
        {"Archive Tools archive", HomeSection::ArchiveTools, "Archivo", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.app.home_section = c.section;
        std::string& text = c.section == HomeSection::Compress  ? h.app.compress_input
                            : c.section == HomeSection::Extract ? h.app.extract_destination
                                                                : h.app.tools_archive;
        text = c.before;
        h.frames(2);
        const WidgetRecord* field = h.drawn().named(WidgetKind::TextEdit, c.field);
        ASSERT_NE(field, nullptr);
        if (c.from_keyboard) {
            walk_to(h, ImGuiKey_DownArrow,
                    [&](const WidgetRecord& w) { return w.name == c.field; });
            if (::testing::Test::HasFatalFailure()) return;
            h.key(ImGuiKey_Enter);
        } else {
            h.click_at(field->rect.GetCenter());
        }
        ASSERT_NE(editing(h), nullptr);
        // Typed in two goes, the second in the same frame as the Escape.
        h.type("backup/long path.tar");
        ImGuiIO& io = ImGui::GetIO();
        io.AddInputCharactersUTF8("!");
        h.key(ImGuiKey_Escape);
        const std::string typed = c.before + "backup/long path.tar!";
        EXPECT_EQ(text, typed);
        EXPECT_EQ(editing(h), nullptr);
        EXPECT_FALSE(h.ctx.text_input_wanted());
        ASSERT_NE(holding_focus(h), nullptr) << "the field keeps the focus";
        EXPECT_EQ(holding_focus(h)->name, c.field);
        EXPECT_EQ(h.drawn().named(WidgetKind::TextEdit, c.field)->text, typed);
        // The field, left as Return leaves it, takes the next Down as a move.
        h.key(ImGuiKey_DownArrow);
        EXPECT_NE(focused_text(h), "(nothing)");
        EXPECT_EQ(text, typed);
    }
}

// A hand holds Escape over several frames: the frames after the one that ended the editing
// must not take the same press as a request to drop the focus.
TEST(KeyboardText, EscapeHeldOverSeveralFramesKeepsTheFocusOnTheField) {
    Harness h;
    h.frames(2);
    h.keys(ImGuiKey_DownArrow, 3);
    ASSERT_EQ(h.focused()->name, "Entrada");
    h.key(ImGuiKey_Enter);
    h.type("informe.odt");
    ASSERT_NE(editing(h), nullptr);
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[io.KeyMap[ImGuiKey_Escape]] = true;
    h.frames(20);
    io.KeysDown[io.KeyMap[ImGuiKey_Escape]] = false;
    h.frames(2);
    EXPECT_EQ(editing(h), nullptr);
    EXPECT_EQ(h.app.compress_input, "informe.odt");
    ASSERT_NE(h.focused(), nullptr) << "the field keeps the focus with its ring";
    EXPECT_EQ(h.focused()->name, "Entrada");
    // A second Escape, with the field no longer being edited, is the navigation's again.
    h.key(ImGuiKey_Escape);
    EXPECT_EQ(h.focused(), nullptr);
}

TEST(KeyboardText, AnArrowThatCannotMoveTheCaretMovesTheFocus) {
    Harness h;
    h.frames(2);
    h.keys(ImGuiKey_DownArrow, 3);
    ASSERT_EQ(h.focused()->name, "Entrada");
    h.key(ImGuiKey_Enter);
    h.type("ab");
    // Inside the text the arrows move the caret and the editing goes on.
    h.key(ImGuiKey_LeftArrow);
    h.key(ImGuiKey_LeftArrow);
    ASSERT_NE(editing(h), nullptr);
    h.type("x");
    EXPECT_EQ(h.app.compress_input, "xab");
    // Held, Right runs the caret to the end and stops there: only a fresh press leaves.
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[io.KeyMap[ImGuiKey_RightArrow]] = true;
    h.frames(60);
    io.KeysDown[io.KeyMap[ImGuiKey_RightArrow]] = false;
    h.frame();
    ASSERT_NE(editing(h), nullptr) << "holding the key kept the field";
    EXPECT_EQ(editing(h)->name, "Entrada");
    h.type("c");
    EXPECT_EQ(h.app.compress_input, "xabc");
    h.key(ImGuiKey_RightArrow);
    EXPECT_EQ(editing(h), nullptr);
    EXPECT_EQ(focused_text(h), "…  Buscar") << "Right at the end goes to the browse button";
    EXPECT_EQ(h.app.compress_input, "xabc");
}

// Opens the search from its button with Return.
void open_search_from_the_keyboard(Harness& h) {
    h.frames(2);
    move_focus(h,
               {ImGuiKey_RightArrow, ImGuiKey_RightArrow, ImGuiKey_RightArrow, ImGuiKey_RightArrow},
               "Buscar");
    h.key(ImGuiKey_Enter);
    h.frames(2);
}

TEST(KeyboardSearch, TheFieldTakesTheFocusWhenTheSearchOpensAndKeysLeaveIt) {
    struct Case {
        ImGuiKey key;
        std::string lands_on;  // a caption, or "field:<name>" for a text field
        bool search_open;
    };
    const Case cases[] = {
        {ImGuiKey_Escape, "Buscar", false},          // closed, as by Close
        {ImGuiKey_Tab, "", true},                    // the next control: Close
        {ImGuiKey_DownArrow, "⤓  Comprimir", true},  // into the page
        {ImGuiKey_RightArrow, "", true},             // the Close button (glyph only)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lands_on);
        Harness h;
        open_search_from_the_keyboard(h);
        ASSERT_TRUE(h.app.search_open);
        ASSERT_NE(editing(h), nullptr) << "the opened search is being typed in";
        EXPECT_EQ(editing(h)->name, "search");
        // Frames go by without the field asking for the focus again.
        h.frames(3);
        h.key(c.key);
        h.frames(2);
        const WidgetRecord* now = h.focused();
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(now->kind == WidgetKind::TextEdit ? "field:" + now->name : now->text, c.lands_on);
        EXPECT_EQ(h.app.search_open, c.search_open);
        EXPECT_EQ(h.app.search_query, "");
        // Where the focus went, it stays: the empty field takes it back no more.
        h.frames(3);
        EXPECT_EQ(h.focused()->id, now->id);
    }
}

TEST(KeyboardSearch, EscapeClosesTheSearchAlsoWhenTheFieldIsNotBeingEdited) {
    Harness h;
    open_search_from_the_keyboard(h);
    h.type("ajus");
    h.key(ImGuiKey_Enter);  // ends the editing; the field keeps the focus
    ASSERT_EQ(editing(h), nullptr);
    ASSERT_EQ(h.focused()->name, "search");
    h.key(ImGuiKey_Escape);
    EXPECT_FALSE(h.app.search_open);
    EXPECT_EQ(h.app.search_query, "");
    EXPECT_EQ(focused_text(h), "Buscar");
    EXPECT_EQ(h.app.page, Page::Home);
}

TEST(KeyboardSearch, TheCloseButtonFromTheKeyboardGivesTheFocusBackToSearch) {
    Harness h;
    open_search_from_the_keyboard(h);
    h.type("x");
    h.key(ImGuiKey_Enter);
    move_focus(h, {ImGuiKey_RightArrow}, "");
    h.key(ImGuiKey_Space);
    EXPECT_FALSE(h.app.search_open);
    EXPECT_EQ(h.app.search_query, "");
    EXPECT_EQ(focused_text(h), "Buscar");
}

TEST(KeyboardSearch, AClickIntoAnotherFieldTypesThere) {
    Harness h;
    h.frames(2);
    h.click(WidgetKind::Button, "Buscar");
    h.frames(2);
    ASSERT_EQ(editing(h)->name, "search");
    const WidgetRecord* input = h.drawn().named(WidgetKind::TextEdit, "Entrada");
    ASSERT_NE(input, nullptr);
    h.click_at(input->rect.GetCenter());
    h.type("xyz");
    h.frames(3);
    EXPECT_EQ(h.app.compress_input, "xyz");
    EXPECT_EQ(h.app.search_query, "");
    ASSERT_NE(editing(h), nullptr);
    EXPECT_EQ(editing(h)->name, "Entrada");
    EXPECT_TRUE(h.app.search_open);
}

// A control pressed from the keyboard that goes with the page it changes: the focus moves on
// to the first control of the page then shown; pressed with the pointer, no ring shows.
TEST(KeyboardFocus, AControlThatGoesWithItsPageHandsTheFocusToTheNewPage) {
    struct Case {
        std::string what;
        ImVec2 size;
        std::function<void(Harness&)> set_up;
        std::vector<std::pair<ImGuiKey, std::string>> path;  // each key until its widget
        std::string pressed;
        std::string lands_on;
        std::function<void(Harness&)> check;
    };
    const auto search_from = [](Page page, std::string query) {
        return [page, query](Harness& h) {
            h.app.page = page;
            h.app.search_open = true;
            h.app.search_query = query;
        };
    };
    const std::vector<Case> cases = {
        {"a search result to Settings",
         {980, 700},
         search_from(Page::Home, "aju"),
         {{ImGuiKey_DownArrow, "Ajustes"}},
         "Ajustes",
         "Automatico",
         [](Harness& h) { EXPECT_EQ(h.app.page, Page::Settings); }},
        {"a search result to a Home section",
         {980, 700},
         search_from(Page::Updates, "herr"),
         {{ImGuiKey_DownArrow, "Herramientas del archivo"}},
         "Herramientas del archivo",
         "⤓  Comprimir",
         [](Harness& h) { EXPECT_EQ(h.app.home_section, HomeSection::ArchiveTools); }},
        {"the Website result, which keeps the page",
         {980, 700},
         search_from(Page::Updates, "web"),
         {{ImGuiKey_DownArrow, "Sitio web"}},
         "Sitio web",
         "↻  Buscar actualizaciones",
         [](Harness& h) { EXPECT_EQ(h.app.page, Page::Updates); }},
        {"Use for extract, scrolled down in a small window",
         {480, 420},
         [](Harness& h) {
             h.app.home_section = HomeSection::ArchiveTools;
             h.app.tools_archive = "photos.zorv";
         },
         {{ImGuiKey_DownArrow, "i  Info"}, {ImGuiKey_RightArrow, "→  Usar para extraer"}},
         "→  Usar para extraer",
         "⤓",
         [](Harness& h) {
             EXPECT_EQ(h.app.home_section, HomeSection::Extract);
             EXPECT_EQ(h.app.extract_archive, "photos.zorv");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h(c.size);
        c.set_up(h);
        h.frames(2);
        for (const auto& [key, until] : c.path)
            walk_to(h, key, [&](const WidgetRecord& w) { return w.text == until; });
        ASSERT_EQ(focused_text(h), c.pressed);
        h.key(ImGuiKey_Enter);
        h.frames(2);
        c.check(h);
        const WidgetRecord* now = h.focused();
        ASSERT_NE(now, nullptr) << "the focus is not dropped";
        EXPECT_EQ(now->text, c.lands_on);
        const WidgetRecord* panel = h.find(WidgetKind::Frame, "central-panel");
        ASSERT_NE(panel, nullptr);
        EXPECT_TRUE(panel->rect.Contains(now->rect)) << "the control is on screen";
        // The next arrow goes on from there: up into the top bar.
        const ImRect landed = now->rect;
        h.key(ImGuiKey_UpArrow);
        ASSERT_NE(h.focused(), nullptr);
        EXPECT_LT(h.focused()->rect.Max.y, landed.Min.y);

        // The same with the pointer: the page changes and no focus ring appears.
        Harness m(c.size);
        c.set_up(m);
        m.frames(2);
        if (c.pressed != "→  Usar para extraer") {
            m.click(WidgetKind::Button, c.pressed);
        } else {
            // Scrolled into view by the keyboard in the first run; here the wheel does it.
            ImGui::GetIO().MouseWheel = -20;
            m.move_to(ImVec2(240, 300));
            m.frames(3);
            m.click(WidgetKind::Button, c.pressed);
        }
        c.check(m);
        EXPECT_EQ(m.focused(), nullptr);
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
