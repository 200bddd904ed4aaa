// Every text the window draws can be read against the fill it stands on, in both palettes: the
// pages are drawn headless, each button, choice and field is hovered and pressed, and the
// rendered glyphs are measured (contrast_probe.hpp).
#include <cfloat>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "contrast_probe.hpp"
#include "gui/theme.hpp"
#include "gui_support.hpp"

namespace zembrix::testing {
namespace {

using gui::HomeSection;
using gui::Page;
using gui::Theme;
using gui::ui::Context;
using gui::ui::Ui;

// Symbols beside words that say the same (the status dot, the drop and account marks, the
// browse button's dots with their hover text).
const std::vector<std::string> kSymbols = {"●", "⇣", "○", "…"};

std::string describe(const std::vector<TextContrast>& shortfalls) {
    std::ostringstream out;
    for (const TextContrast& s : shortfalls) out << "\n  " << s;
    return out.str();
}

// ---------------------------------------------------------------------------------------------
// The probe itself, on fixtures whose ratios are known.

TEST(ContrastRatio, FollowsWcagRelativeLuminance) {
    struct Case {
        Color a, b;
        double ratio;
    };
    const std::vector<Case> cases = {
        {Color::rgb(0, 0, 0), Color::rgb(255, 255, 255), 21.0},
        {Color::gray(119), Color::gray(119), 1.0},
        {Color::gray(118), Color::rgb(255, 255, 255), 4.54},  // the usual 4.5:1 grey
        {Color::rgb(255, 255, 255), Color::gray(118), 4.54},  // either order
        {Color::rgb(0, 0, 0), Color::gray(70), 2.22},
        {Color::gray(164), Color::rgb(255, 255, 255), 2.49},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(contrast_ratio(c.a, c.b), c.ratio, 0.01) << int(c.a.r) << " on " << int(c.b.r);
}

// One frame of `content` over the light palette's panel, ready to be probed.
void draw_light(Harness& h, const std::function<void(Ui&)>& content) {
    ContrastProbe::prepare(h.ctx);
    h.app.theme = Theme::Light;
    h.frame([&](Context& ctx) {
        gui::apply_theme(h.app, ctx);
        Ui ui(ctx, ImRect(10, 10, 390, 190), gui::ui::Layout::top_down(), ImHashStr("probe"));
        content(ui);
    });
}

// Draws `text` on a frame of `fill` and probes the screen.
std::vector<TextContrast> probe_label(const gui::ui::Text& text, Color fill,
                                      const std::vector<std::string>& exempt = {}) {
    Harness h({400, 200});
    draw_light(h, [&](Ui& ui) {
        gui::ui::Frame frame;
        frame.fill = fill;
        frame.inner_margin = gui::ui::Margin::same(12);
        frame.show(ui, [&](Ui& inner) { inner.label(text); });
    });
    return ContrastProbe().check(h.ctx, std::nullopt, exempt);
}

TEST(ContrastProbe, MeasuresRenderedTextAgainstTheFillBehindIt) {
    // A grey that reads at 3.9:1 on white, as the weak text once did: weak text is no
    // exception, it needs 4.5:1 as drawn as all text does.
    const Color faint = Color::gray(128);
    ASSERT_GE(contrast_ratio(faint, Color::gray(255)), 3.0);
    ASSERT_LT(contrast_ratio(faint, Color::gray(255)), 4.5);
    struct Case {
        std::string name;
        gui::ui::Text text;
        Color fill;
        bool passes;
    };
    const std::vector<Case> cases = {
        {"black on a mid grey", gui::ui::Text("Mas tarde").colored(Color::rgb(0, 0, 0)),
         Color::gray(70), false},
        {"light ink on the same grey", gui::ui::Text("Mas tarde").colored(Color::gray(247)),
         Color::gray(70), true},
        {"bold text is no exception", gui::ui::Text("Mas tarde").bold().colored(Color::gray(60)),
         Color::gray(70), false},
        {"a faint grey fails", gui::ui::Text("Entrada").colored(faint), Color::gray(255), false},
        {"the weak text colour reads",
         gui::ui::Text("Entrada").colored(gui::palette(false).weak_text_color()), Color::gray(255),
         true},
    };
    for (const Case& c : cases) {
        const auto shortfalls = probe_label(c.text, c.fill);
        EXPECT_EQ(shortfalls.empty(), c.passes) << c.name << describe(shortfalls);
        if (!c.passes && !shortfalls.empty()) {
            EXPECT_EQ(shortfalls.front().widget, "\"" + c.text.text + "\"");
            EXPECT_EQ(shortfalls.front().fill, c.fill) << c.name;
        }
    }
    // A symbol the caller exempts is passed over.
    EXPECT_TRUE(
        probe_label(gui::ui::Text("●").colored(Color::gray(250)), Color::gray(255), {"●"}).empty());
}

TEST(ContrastProbe, JudgesThinTextByTheInkItReaches) {
    // A grey that reads at 5:1 as given: Quicksand's thin strokes at 13 and 14 points reach
    // only part of it, at 32 points nearly all; black reads at every size.
    const Color grey = Color::gray(110);
    ASSERT_GT(contrast_ratio(grey, Color::gray(255)), 5.0);
    struct Case {
        std::string name;
        gui::ui::Text text;
        bool passes;
    };
    const std::vector<Case> cases = {
        {"13 points", gui::ui::Text("Inicio").sized(13).colored(grey), false},
        {"14 points", gui::ui::Text("Entrada").colored(grey), false},
        {"32 points", gui::ui::Text("Inicio").sized(32).colored(grey), true},
        {"black at 13 points", gui::ui::Text("Inicio").sized(13).colored(Color::rgb(0, 0, 0)),
         true},
    };
    for (const Case& c : cases) {
        const auto shortfalls = probe_label(c.text, Color::gray(255));
        EXPECT_EQ(shortfalls.empty(), c.passes) << c.name << describe(shortfalls);
        if (shortfalls.empty()) continue;
        EXPECT_GT(shortfalls.front().drawn.r, grey.r) << c.name;  // lighter than given
        EXPECT_LT(shortfalls.front().ink, 0.9f) << c.name;
    }
}

TEST(ContrastProbe, PassesOverGlyphsCutByTheRegion) {
    // Only the top rows of a label lie in the region: what shows there is the glyphs' smoothed
    // edges, not their ink.
    Harness h({400, 200});
    draw_light(h, [](Ui& ui) { ui.label(gui::ui::Text("Entrada").colored(Color::rgb(0, 0, 0))); });
    const WidgetRecord* label = h.find(WidgetKind::Label, "Entrada");
    ASSERT_NE(label, nullptr);
    ContrastProbe probe;
    EXPECT_TRUE(probe.check(h.ctx).empty());
    EXPECT_EQ(probe.measurements().size(), 1u);
    const ImRect top(0, label->rect.Min.y, 400, label->rect.Min.y + 5);
    EXPECT_TRUE(probe.check(h.ctx, top).empty()) << describe(probe.measurements());
    EXPECT_TRUE(probe.measurements().empty());
}

TEST(ContrastProbe, JudgesEachPartOfATextOnItsOwnFill) {
    // One caption over two fills: dark ink reads on the light half only.
    Harness h({400, 200});
    ContrastProbe::prepare(h.ctx);
    h.frame([&](Context& ctx) {
        Ui ui(ctx, ImRect(0, 0, 400, 200), gui::ui::Layout::top_down(), ImHashStr("halves"));
        ImDrawList* painter = ui.painter();
        painter->AddRectFilled(ImVec2(0, 0), ImVec2(60, 200), IM_COL32(255, 255, 255, 255));
        painter->AddRectFilled(ImVec2(60, 0), ImVec2(400, 200), IM_COL32(20, 20, 20, 255));
        ui.paint_text(gui::ui::Text("Trabajando"), ImVec2(20, 50), Color::gray(30));
    });
    const auto shortfalls = ContrastProbe().check(h.ctx);
    ASSERT_EQ(shortfalls.size(), 1u) << describe(shortfalls);
    EXPECT_EQ(shortfalls.front().fill, Color::gray(20));
}

// ---------------------------------------------------------------------------------------------
// The window.

struct Scene {
    std::string name;
    std::function<void(Harness&)> set_up;
    // Which widgets to hover and press; all the enabled ones when unset.
    std::function<bool(const WidgetRecord&)> touch;
};

void on_page(Harness& h, Page page, HomeSection section = HomeSection::Compress) {
    h.app.page = page;
    h.app.home_section = section;
}

gui::JobSender running_job(Harness& h, std::uint64_t current, std::uint64_t total) {
    gui::JobSender sender = install_job(h.app, "Comprimiendo archivo...");
    sender.send(gui::job_event::Progress{{current, total, "Packing photos/beach.jpg"}});
    return sender;
}

std::vector<Scene> scenes() {
    return {
        {"Home, Compress, fields filled",
         [](Harness& h) {
             on_page(h, Page::Home);
             h.app.compress_input = "/home/ana/photos";
             h.app.status = "Listo para comprimir: /home/ana/photos";
         },
         {}},
        {"Home, Extract, error status",
         [](Harness& h) {
             on_page(h, Page::Home, HomeSection::Extract);
             h.app.status = "Elige un archivo .zorv y una carpeta de destino.";
             h.app.status_is_error = true;
         },
         {}},
        {"Home, Archive Tools with an archive's entries",
         [](Harness& h) {
             on_page(h, Page::Home, HomeSection::ArchiveTools);
             h.app.tools_archive = "/home/ana/photos.zorv";
             h.app.info_text = "Versión: 1\nAlgoritmo: ZSTD\nArchivos: 3\n";
             const std::string digest(64, 'a');
             h.app.info_entries = {{"beach.jpg", 3000, digest},
                                   {"city/night.jpg", 1200, digest},
                                   {"city/day.jpg", 800, digest}};
         },
         {}},
        {"Home while files are dragged over it",
         [](Harness& h) {
             on_page(h, Page::Home);
             h.ctx.set_files_hovering(true);
         },
         {}},
        {"Settings", [](Harness& h) { on_page(h, Page::Settings); }, {}},
        {"Settings with the language list open",
         [](Harness& h) {
             on_page(h, Page::Settings);
             h.frames(2);
             h.click(WidgetKind::ComboBox, "Español LATAM");
         },
         [](const WidgetRecord& w) {
             return w.kind == WidgetKind::Selectable &&
                    (w.text == "English" || w.text == "Español LATAM");
         }},
        {"Updates", [](Harness& h) { on_page(h, Page::Updates); }, {}},
        {"Account", [](Harness& h) { on_page(h, Page::Account); }, {}},
        {"search with results",
         [](Harness& h) {
             h.app.search_open = true;
             h.app.search_query = "a";
         },
         {}},
        {"search, empty field with its hint", [](Harness& h) { h.app.search_open = true; }, {}},
        {"update offer with notes",
         [](Harness& h) {
             h.app.pending_update = updater::UpdateManifest{
                 "9.1.0", "https://example.invalid/setup.exe", "Faster packing on every core."};
             h.app.status = "Actualizacion disponible: 9.1.0";
         },
         {}},
    };
}

// The part of the screen a widget's hover or press can change: the widget, and the popups
// and hover texts open above the page.
ImRect touched_region(const Harness& h, const WidgetRecord& w) {
    ImRect region = w.rect;
    region.Expand(6);
    for (ImGuiWindow* window : h.ctx.imgui()->Windows)
        if (window->Active && (window->Flags & (ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_Popup)))
            region.Add(window->Rect());
    return region;
}

bool interactive(const WidgetRecord& w) {
    return w.enabled && (w.kind == WidgetKind::Button || w.kind == WidgetKind::Selectable ||
                         w.kind == WidgetKind::ComboBox || w.kind == WidgetKind::TextEdit);
}

// Draws the scene and probes it at rest, then each widget hovered and pressed (the press is
// let go away from the widget, so nothing is clicked).
void check_scene(const Scene& scene, bool dark, ImVec2 size) {
    AppDataDir app_data;
    Harness h(size);
    ContrastProbe::prepare(h.ctx);
    h.app.theme = dark ? Theme::Dark : Theme::Light;
    scene.set_up(h);
    h.frames(3);
    ContrastProbe probe;
    const auto at_rest = probe.check(h.ctx, std::nullopt, kSymbols);
    EXPECT_TRUE(at_rest.empty()) << "at rest" << describe(at_rest);

    const ImRect screen = h.ctx.screen_rect();
    const std::vector<WidgetRecord> widgets = h.drawn().widgets;
    for (const WidgetRecord& w : widgets) {
        if (!interactive(w) || (scene.touch && !scene.touch(w))) continue;
        if (!screen.Contains(w.rect.GetCenter())) continue;
        const std::string name = w.text.empty() ? w.name : w.text;
        ImGuiIO& io = ImGui::GetIO();
        h.move_to(w.rect.GetCenter());
        h.frames(2);
        const auto hovered = probe.check(h.ctx, touched_region(h, w), kSymbols);
        EXPECT_TRUE(hovered.empty()) << "\"" << name << "\" hovered" << describe(hovered);
        io.MouseDown[0] = true;
        h.frames(2);
        const auto pressed = probe.check(h.ctx, touched_region(h, w), kSymbols);
        EXPECT_TRUE(pressed.empty()) << "\"" << name << "\" pressed" << describe(pressed);
        h.move_to(ImVec2(-FLT_MAX, -FLT_MAX));
        h.frame();
        io.MouseDown[0] = false;
        h.frames(2);
    }
}

class WindowText : public ::testing::TestWithParam<bool> {};

TEST_P(WindowText, ReadsOnEveryPageWideAndCompact) {
    const bool dark = GetParam();
    for (const ImVec2 size : {ImVec2(980, 1500), ImVec2(700, 1500)}) {
        for (const Scene& scene : scenes()) {
            SCOPED_TRACE(scene.name + (size.x < 900 ? ", compact" : ", wide"));
            check_scene(scene, dark, size);
        }
    }
}

TEST_P(WindowText, JobCardCaptionReadsOnBothSidesOfTheBar) {
    // Empty, the bar still shows its rounded start under the caption; half and full, the
    // caption stands on the fill.
    const bool dark = GetParam();
    std::optional<gui::JobSender> sender;  // the job runs while the scene is probed
    for (const auto& [current, total] :
         std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 1000}, {1, 40}, {1, 2}, {5, 5}}) {
        for (const Page page : {Page::Home, Page::Updates}) {
            const Scene scene{
                "job card at " + std::to_string(current) + "/" + std::to_string(total),
                [&, current = current, total = total](Harness& h) {
                    on_page(h, page);
                    sender.emplace(running_job(h, current, total));
                },
                {}};
            SCOPED_TRACE(scene.name);
            check_scene(scene, dark, ImVec2(980, 1500));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Palettes, WindowText, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Dark" : "Light";
                         });

}  // namespace
}  // namespace zembrix::testing
