// The palettes and when they are installed, the card style, and the shared widgets as drawn.
#include <cfloat>

#include "gui/theme.hpp"
#include "gui_support.hpp"

namespace zembrix::testing {
namespace {

using gui::Theme;
using gui::ui::Context;
using gui::ui::Stroke;
using gui::ui::SystemTheme;
using gui::ui::Visuals;

constexpr Color kAccent = Color::rgb(255, 140, 66);
constexpr Color kLightAccent = Color::rgb(255, 179, 107);

// The Harness starts with applied_visuals at 2, which is neither 0 (light) nor 1 (dark), so the
// first apply_theme has to install; the second call finds the wanted palette already recorded and
// installs nothing.
TEST(ApplyTheme, InstallsTheVisualsOnceWhileNothingChanges) {
    Harness h;
    ASSERT_EQ(h.app.applied_visuals, 2);
    gui::apply_theme(h.app, h.ctx);
    gui::apply_theme(h.app, h.ctx);
    EXPECT_EQ(h.ctx.visuals_installs(), 1);
    // Frames run apply_theme too: three of them leave the count at one, and resetting
    // applied_visuals below makes the next frame install again.
    h.frames(3);
    EXPECT_EQ(h.ctx.visuals_installs(), 1);
    // Asking for the palette again installs it again, once.
    h.app.applied_visuals = 2;
    // Of these two frames only the first installs; the second finds applied_visuals set again.
    h.frames(2);
    EXPECT_EQ(h.ctx.visuals_installs(), 2);
}

// Under Automatic an Unknown system reading counts as dark, so palette 1 is chosen at the first
// step and again at the fifth; only steps that change the palette add an install.
TEST(ApplyTheme, AutomaticFollowsTheSystemAtTheNextFrame) {
    struct Step {
        SystemTheme system;
        int applied;   // the palette afterwards: 0 light, 1 dark
        int installs;  // installs so far
    };
    // Traced: Unknown gives dark (1 install), Dark keeps it (1), Light switches (2), Light keeps
    // it (2), Unknown back to dark (3), Light (4), Dark (5).
    const std::vector<Step> steps = {
        {SystemTheme::Unknown, 1, 1}, {SystemTheme::Dark, 1, 1},    {SystemTheme::Light, 0, 2},
        {SystemTheme::Light, 0, 2},   {SystemTheme::Unknown, 1, 3}, {SystemTheme::Light, 0, 4},
        {SystemTheme::Dark, 1, 5},
    };
    Harness h;
    h.app.theme = Theme::Automatic;
    for (const Step& step : steps) {
        h.ctx.set_system_theme(step.system);
        h.frame();
        EXPECT_EQ(h.app.applied_visuals, step.applied);
        EXPECT_EQ(h.ctx.visuals_installs(), step.installs);
        // panel_fill tells the installed palettes apart; these are the same values the Palette
        // test expects.
        EXPECT_EQ(h.ctx.visuals().panel_fill,
                  step.applied == 0 ? Color::rgb(247, 242, 236) : Color::rgb(22, 24, 29));
    }
}

TEST(ApplyTheme, LightAndDarkIgnoreTheSystem) {
    for (const Theme theme : {Theme::Light, Theme::Dark}) {
        // The same index that applied_visuals holds: 0 light, 1 dark.
        const int palette = theme == Theme::Light ? 0 : 1;
        Harness h;
        h.app.theme = theme;
        for (const SystemTheme system :
             {SystemTheme::Dark, SystemTheme::Light, SystemTheme::Unknown, SystemTheme::Dark}) {
            h.ctx.set_system_theme(system);
            h.frame();
            EXPECT_EQ(h.app.applied_visuals, palette);
        }
        EXPECT_EQ(h.ctx.visuals_installs(), 1);
        // A new choice takes effect at the next frame.
        h.app.theme = theme == Theme::Light ? Theme::Dark : Theme::Light;
        h.frame();
        EXPECT_EQ(h.app.applied_visuals, 1 - palette);
        EXPECT_EQ(h.ctx.visuals_installs(), 2);
    }
}

// What the window keeps of the toolkit's standard styles.
TEST(Palette, StandardStylesHoldTheValuesTheWindowKeeps) {
    for (const bool dark : {false, true}) {
        // These are the toolkit's standard light and dark styles, before apply_theme changes
        // anything; the checks pin the values the window's palette starts from.
        const Visuals v = dark ? Visuals::dark() : Visuals::light();
        const auto pick = [dark](Color light, Color dark_value) {
            return dark ? dark_value : light;
        };
        SCOPED_TRACE(dark ? "dark" : "light");
        EXPECT_EQ(v.widgets.noninteractive.fg_stroke,
                  (Stroke{1, pick(Color::gray(80), Color::gray(140))}));
        // In the standard styles, text_color is the noninteractive fg_stroke colour.
        EXPECT_EQ(v.text_color(), pick(Color::gray(80), Color::gray(140)));
        EXPECT_EQ(v.widgets.noninteractive.weak_bg_fill, pick(Color::gray(248), Color::gray(27)));
        // The standard weak text is the halved mix of text and weak background: light 80/2 + 248/2
        // = 40 + 124 = 164, dark 140/2 + 27/2 = 70 + 13 = 83.
        EXPECT_EQ(v.weak_text_color(), pick(Color::gray(164), Color::gray(83)));
        EXPECT_EQ(v.widgets.noninteractive.bg_stroke,
                  (Stroke{1, pick(Color::gray(190), Color::gray(60))}));
        EXPECT_EQ(v.widgets.inactive.weak_bg_fill, pick(Color::gray(230), Color::gray(60)));
        EXPECT_EQ(v.widgets.hovered.weak_bg_fill, pick(Color::gray(220), Color::gray(70)));
        EXPECT_EQ(v.widgets.active.weak_bg_fill, pick(Color::gray(165), Color::gray(55)));
        EXPECT_EQ(v.widgets.hovered.bg_stroke,
                  (Stroke{1, pick(Color::gray(105), Color::gray(150))}));
        EXPECT_EQ(v.error_fg_color, Color::rgb(255, 0, 0));
        // The shadow offsets and blur are the same in both styles; only the black's alpha differs.
        const std::uint8_t shadow_alpha = dark ? 96 : 25;
        EXPECT_EQ(v.window_shadow,
                  (gui::ui::Shadow{{10, 20}, 15, 0, Color::black_alpha(shadow_alpha)}));
        EXPECT_EQ(v.popup_shadow,
                  (gui::ui::Shadow{{6, 10}, 8, 0, Color::black_alpha(shadow_alpha)}));
    }
}

// Each channel is halved and rounded down before the two halves are added, so two 255s give 254
// and the result always fits in a byte.
TEST(Palette, WeakTextMixesHalvesRoundedDown) {
    Visuals v = Visuals::light();
    v.widgets.noninteractive.fg_stroke.color = Color::rgb(81, 0, 255);
    v.widgets.noninteractive.weak_bg_fill = Color::rgb(27, 3, 255);
    // 40 + 13, 0 + 1, 127 + 127: not the halved sums 54, 1, 255.
    EXPECT_EQ(v.weak_text_color(), Color::rgb(53, 1, 254));
}

// The installed palette is the standard style with exactly the window's own values set.
TEST(Palette, IsTheStandardStyleWithTheWindowsValues) {
    // The expected palette is built by hand from the standard style, so the equality at the end
    // also fails if apply_theme changes any field not listed here.
    for (const bool dark : {false, true}) {
        Visuals expected = dark ? Visuals::dark() : Visuals::light();
        const auto pick = [dark](Color light, Color dark_value) {
            return dark ? dark_value : light;
        };
        expected.window_fill = pick(Color::rgb(255, 255, 255), Color::rgb(42, 45, 53));
        expected.panel_fill = pick(Color::rgb(247, 242, 236), Color::rgb(22, 24, 29));
        expected.faint_bg_color = pick(Color::rgb(255, 247, 239), Color::rgb(53, 58, 68));
        expected.extreme_bg_color = pick(Color::rgb(255, 255, 255), Color::rgb(25, 27, 32));
        expected.window_rounding = 8;
        expected.menu_rounding = 8;
        expected.widgets.noninteractive.bg_fill =
            pick(Color::rgb(255, 255, 255), Color::rgb(42, 45, 53));
        expected.widgets.inactive.bg_fill = pick(Color::rgb(255, 255, 255), Color::rgb(25, 27, 32));
        expected.widgets.inactive.fg_stroke =
            Stroke{1, pick(Color::rgb(43, 36, 31), Color::rgb(247, 244, 240))};
        // The hovered fill is the lighter accent in both palettes, and the pressed fill is the
        // full accent.
        expected.widgets.hovered.bg_fill = kLightAccent;
        // Text on the dark palette's hovered and pressed greys stays in the ink.
        const Color on_grey = pick(Color::rgb(0, 0, 0), Color::rgb(247, 244, 240));
        expected.widgets.hovered.fg_stroke = Stroke{1, on_grey};
        expected.widgets.active.bg_fill = kAccent;
        expected.widgets.active.fg_stroke = Stroke{1, on_grey};
        // All five widget states get the same rounding of 6; the card frame uses 7 and windows and
        // menus use 8.
        for (auto* state :
             {&expected.widgets.noninteractive, &expected.widgets.inactive,
              &expected.widgets.hovered, &expected.widgets.active, &expected.widgets.open})
            state->rounding = 6;
        expected.selection.bg_fill = kAccent;
        // The selection outline is black in both palettes.
        expected.selection.stroke = Stroke{1, Color::rgb(0, 0, 0)};
        // The standard greys that cannot be read as drawn where the window's text stands:
        // lighter ones on the dark palette, darker ones on the light one.
        if (dark) {
            // This replaces the standard grey 140 with a lighter grey, and weak_text_override
            // takes the place of the halved mix (212/2 + 27/2 = 119).
            expected.widgets.noninteractive.fg_stroke.color = Color::gray(212);
            expected.weak_text_override = Color::rgb(186, 189, 196);
        } else {
            // The light palette darkens its text from the standard grey 80 to 60.
            expected.widgets.noninteractive.fg_stroke.color = Color::gray(60);
            expected.weak_text_override = Color::gray(82);
        }

        Harness h;
        h.app.theme = dark ? Theme::Dark : Theme::Light;
        gui::apply_theme(h.app, h.ctx);
        SCOPED_TRACE(dark ? "dark" : "light");
        // Whole-struct equality: one field set differently, or one extra field set, fails this
        // check.
        EXPECT_TRUE(h.ctx.visuals() == expected);
        EXPECT_EQ(h.ctx.visuals().text_color(), pick(Color::gray(60), Color::gray(212)));
        // strong_text_color matches the hovered and pressed text (black on light), while
        // strong_label_color is checked separately against the same ink.
        EXPECT_EQ(h.ctx.visuals().strong_text_color(), on_grey);
        EXPECT_EQ(h.ctx.visuals().strong_label_color(),
                  pick(Color::rgb(0, 0, 0), Color::rgb(247, 244, 240)));
        EXPECT_EQ(h.ctx.visuals().weak_text_color(),
                  pick(Color::gray(82), Color::rgb(186, 189, 196)));
    }
}

// The card margin goes from 13 to 18 at a width of exactly 620; 619.5 still gets 13, so there is
// no rounding up before the comparison. The dark flag changes only the colours and the shadow's
// alpha.
TEST(CardFrame, FollowsThePaletteAndTheAvailableWidth) {
    struct Case {
        bool dark;
        float width;
        float margin;
    };
    const std::vector<Case> cases = {
        {false, 619, 13}, {false, 619.5f, 13}, {false, 620, 18}, {false, 2000, 18},
        {true, 100, 13},  {true, 619, 13},     {true, 620, 18},
    };
    for (const Case& c : cases) {
        const gui::ui::Frame frame = gui::card_frame(c.dark, c.width);
        SCOPED_TRACE(std::string(c.dark ? "dark " : "light ") + std::to_string(c.width));
        EXPECT_EQ(frame.fill, c.dark ? Color::rgb(42, 45, 53) : Color::rgb(255, 255, 255));
        EXPECT_EQ(frame.stroke,
                  (Stroke{1, c.dark ? Color::rgb(67, 72, 82) : Color::rgb(216, 202, 190)}));
        EXPECT_EQ(frame.shadow,
                  (gui::ui::Shadow{{0, 4}, 12, 0, Color::black_alpha(c.dark ? 52 : 24)}));
        EXPECT_EQ(frame.rounding, 7);
        EXPECT_EQ(frame.inner_margin, gui::ui::Margin::same(c.margin));
        EXPECT_EQ(frame.outer_margin, gui::ui::Margin{});
    }
}

// Draws one icon button at (100, 100) and returns its record.
struct IconButtonDraw {
    // An empty label draws an icon-only button; see TakesItsFixedSize for the widths.
    std::string label;
    bool selected = false;
    bool compact = false;
    // By default the button gets the palette's accent; tests that check colours pass their own.
    Color accent = kAccent;
    gui::IconKind icon = gui::IconKind::Close;
    bool dark = false;
};

// It sets the theme before the frame so that the apply_theme inside the callback installs it, then
// lays the button out top-down in a region starting at (100, 100).
WidgetRecord draw_icon_button(Harness& h, const IconButtonDraw& d) {
    h.app.theme = d.dark ? Theme::Dark : Theme::Light;
    h.frame([&](Context& ctx) {
        gui::apply_theme(h.app, ctx);
        gui::ui::Ui ui(ctx, ImRect(100, 100, 700, 600), gui::ui::Layout::top_down(),
                       ImHashStr("icon-test"));
        gui::icon_button(ui, d.icon, d.label, d.selected, d.compact, d.accent);
    });
    const auto buttons = h.drawn().all(WidgetKind::Button);
    // ADD_FAILURE instead of ASSERT, because gtest's ASSERT macros only work in functions
    // returning void; a default record lets the caller's checks go on and fail as well.
    if (buttons.size() != 1) {
        ADD_FAILURE() << buttons.size() << " buttons drawn";
        return {};
    }
    return *buttons.front();
}

// Draws it again with the pointer over it.
WidgetRecord draw_hovered(Harness& h, const IconButtonDraw& d) {
    // The first draw only finds where the button sits, so that the pointer can be placed on its
    // centre.
    const WidgetRecord placed = draw_icon_button(h, d);
    h.move_to(placed.rect.GetCenter());
    // After the move the button is drawn twice, and the second record is kept; this gives the
    // hover a frame to take effect before the record is read.
    draw_icon_button(h, d);
    const WidgetRecord hovered = draw_icon_button(h, d);
    // The pointer is moved far off the screen so that later frames in the same Harness draw
    // nothing hovered.
    h.move_to(ImVec2(-FLT_MAX, -FLT_MAX));
    return hovered;
}

// The width is 130 with a caption, however long it is, and 42 when compact or when the label is
// empty; the height is always 40.
TEST(IconButton, TakesItsFixedSize) {
    struct Case {
        std::string label;
        bool compact;
        ImVec2 size;
    };
    const std::vector<Case> cases = {
        {"Inicio", false, {130, 40}}, {"A much longer caption than fits", false, {130, 40}},
        {"Inicio", true, {42, 40}},   {"", false, {42, 40}},
        {"", true, {42, 40}},
    };
    for (const Case& c : cases) {
        Harness h;
        // Aggregate initialisation in field order: label, selected = false, compact; the icon
        // stays Close and the theme light.
        const WidgetRecord drawn = draw_icon_button(h, {c.label, false, c.compact});
        SCOPED_TRACE("label \"" + c.label + "\" compact " + std::to_string(c.compact));
        EXPECT_EQ(drawn.rect.Min.x, 100);
        EXPECT_EQ(drawn.rect.Min.y, 100);
        EXPECT_EQ(drawn.rect.GetWidth(), c.size.x);
        EXPECT_EQ(drawn.rect.GetHeight(), c.size.y);
    }
}

// The middle of the painted vertices of `color` inside `area`: the centre of a symmetric glyph.
std::optional<ImVec2> painted_centre(Color color, const ImRect& area) {
    // The vertex colours in ImGui's draw data are packed with IM_COL32, so the colour is packed
    // the same way to compare it exactly; vertices that differ only in alpha do not match.
    const ImU32 packed = IM_COL32(color.r, color.g, color.b, color.a);
    std::optional<ImRect> box;
    // This reads the draw data of the last rendered frame; when there is none, the loop runs zero
    // times and nullopt comes back.
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l) {
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
            if (v.col != packed || !area.Contains(v.pos)) continue;
            // The first match seeds the box at its own point, because a default ImRect spans from
            // the origin and would pull the centre towards (0, 0).
            if (!box) box = ImRect(v.pos, v.pos);
            box->Add(v.pos);
        }
    }
    if (!box) return std::nullopt;
    return box->GetCenter();
}

// Traced cases: at rest the fill is transparent and the glyph and caption take the palette text;
// when hovered the fill is the accent at alpha 30; when selected it is alpha 62, whether hovered
// or not.
TEST(IconButton, FillsWhenSelectedOrHoveredInThePassedAccent) {
    // The fill, outline and glyph take the accent passed in; the caption, text on that tint,
    // takes the nearest colour to the accent's hue that reads there as drawn.
    const Color accent = Color::rgb(20, 160, 90);
    const Color light_text = Color::gray(60);
    const Color dark_text = Color::gray(212);
    const Color light_caption = Color::rgb(89, 37, 0);
    const Color dark_caption = Color::rgb(255, 222, 193);
    struct Case {
        bool dark;
        bool selected;
        bool hovered;
        Color fill;
        Color glyph;
        Color caption;
    };
    const std::vector<Case> cases = {
        {false, false, false, Color::transparent(), light_text, light_text},
        {false, false, true, accent.with_alpha(30), accent, light_caption},
        {false, true, false, accent.with_alpha(62), accent, light_caption},
        {false, true, true, accent.with_alpha(62), accent, light_caption},
        {true, false, false, Color::transparent(), dark_text, dark_text},
        {true, false, true, accent.with_alpha(30), accent, dark_caption},
        {true, true, false, accent.with_alpha(62), accent, dark_caption},
    };
    for (const Case& c : cases) {
        Harness h;
        const IconButtonDraw d{"Inicio", c.selected, false, accent, gui::IconKind::Home, c.dark};
        const WidgetRecord drawn = c.hovered ? draw_hovered(h, d) : draw_icon_button(h, d);
        SCOPED_TRACE(std::string(c.dark ? "dark" : "light") + " selected " +
                     std::to_string(c.selected) + " hovered " + std::to_string(c.hovered));
        EXPECT_EQ(drawn.fill, c.fill);
        EXPECT_EQ(drawn.color, c.caption);
        EXPECT_EQ(drawn.font_size, 13);
        // The glyph is looked for only in the left 32 points, so a caption painted in the same
        // colour further right is not counted.
        const ImRect glyph_area(drawn.rect.Min, ImVec2(drawn.rect.Min.x + 32, drawn.rect.Max.y));
        EXPECT_TRUE(painted_centre(c.glyph, glyph_area)) << "no glyph in its colour";
    }
}

// When icon-only, the glyph is centred on the 42-wide button (42 / 2 = 21); with a caption it sits
// at 19, leaving room for the text on its right.
TEST(IconButton, CentresTheGlyphWhenIconOnlyElseKeepsItLeft) {
    struct Case {
        std::string label;
        bool compact;
        float centre_x;  // from the button's left edge
    };
    const std::vector<Case> cases = {
        {"", false, 21},
        {"Cerrar", true, 21},
        {"Cerrar", false, 19},
    };
    for (const Case& c : cases) {
        Harness h;
        const WidgetRecord drawn = draw_icon_button(h, {c.label, false, c.compact});
        // The glyph alone: left of where a caption starts.
        const ImRect glyph_area(drawn.rect.Min, ImVec2(drawn.rect.Min.x + 32, drawn.rect.Max.y));
        // Unselected and unhovered, the glyph takes the caption's colour (see the previous test),
        // so the record's colour finds it.
        const auto centre = painted_centre(drawn.color, glyph_area);
        ASSERT_TRUE(centre) << "no glyph painted";
        SCOPED_TRACE("label \"" + c.label + "\" compact " + std::to_string(c.compact));
        // Lines are painted through pixel centres, half a point off.
        EXPECT_NEAR(centre->x - 0.5f, drawn.rect.Min.x + c.centre_x, 0.3f);
        EXPECT_NEAR(centre->y - 0.5f, drawn.rect.GetCenter().y, 0.3f);
    }
}

// The title is at 32 points in the palette text, the subtitle below it at 15 points in weak text,
// and at least 18 points are left before the next item.
TEST(PageHeader, TitleSubtitleAndSpace) {
    Harness h;
    h.app.theme = Theme::Light;
    float next_top = 0;
    h.frame([&](Context& ctx) {
        gui::apply_theme(h.app, ctx);
        gui::ui::Ui ui(ctx, ImRect(0, 0, 600, 600), gui::ui::Layout::top_down(), ImHashStr("p"));
        gui::page_header(ui, "Ajustes", "Personaliza");
        // The cursor is read inside the frame, while the Ui still exists, right after the header
        // has advanced it.
        next_top = ui.cursor().y;
    });
    const WidgetRecord* title = h.find(WidgetKind::Label, "Ajustes");
    const WidgetRecord* subtitle = h.find(WidgetKind::Label, "Personaliza");
    ASSERT_NE(title, nullptr);
    ASSERT_NE(subtitle, nullptr);
    EXPECT_EQ(title->font_size, 32);
    // palette(false) is the light palette that Theme::Light installs.
    EXPECT_EQ(title->color, gui::palette(false).text_color());
    EXPECT_EQ(subtitle->font_size, 15);
    EXPECT_EQ(subtitle->color, gui::palette(false).weak_text_color());
    EXPECT_GT(subtitle->rect.Min.y, title->rect.Min.y);
    EXPECT_GE(next_top - subtitle->rect.Max.y, 18);
}

TEST(Brand, LogoThenStrongNameThenSeparator) {
    struct Case {
        bool logo;
        bool compact;
    };
    // The no-logo compact case is not drawn; the three cases cover the logo with and without the
    // name, and the name alone.
    for (const Case c : {Case{true, false}, Case{true, true}, Case{false, false}}) {
        Harness h;
        h.app.theme = Theme::Light;
        if (c.logo)
            h.app.logo = gui::ui::TextureHandle{reinterpret_cast<ImTextureID>(1), {256, 256}};
        h.frame([&](Context& ctx) {
            gui::apply_theme(h.app, ctx);
            gui::ui::Ui ui(ctx, ImRect(0, 0, 900, 100), gui::ui::Layout::top_down(),
                           ImHashStr("b"));
            ui.horizontal([&](gui::ui::Ui& row) { gui::brand(h.app, row, c.compact); });
        });
        SCOPED_TRACE("logo " + std::to_string(c.logo) + " compact " + std::to_string(c.compact));
        std::vector<WidgetKind> kinds;
        // Every widget of the frame is listed in order, so any extra or reordered widget fails the
        // comparison below.
        for (const WidgetRecord& w : h.drawn().widgets) kinds.push_back(w.kind);
        std::vector<WidgetKind> expected;
        if (c.logo) expected.push_back(WidgetKind::Image);
        if (!c.compact) {
            expected.push_back(WidgetKind::Label);
            expected.push_back(WidgetKind::Separator);
        }
        EXPECT_EQ(kinds, expected);
        if (c.logo) {
            const WidgetRecord* image = h.drawn().all(WidgetKind::Image).front();
            EXPECT_EQ(image->rect.GetWidth(), 32);
            EXPECT_EQ(image->rect.GetHeight(), 32);
        }
        if (!c.compact) {
            const WidgetRecord* name = h.find(WidgetKind::Label, "Zembrix");
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(name->font_size, 18);
            EXPECT_TRUE(name->strong);
            // The brand name takes the light palette's strong label colour, black.
            EXPECT_EQ(name->color, Color::rgb(0, 0, 0));
        }
    }
}

}  // namespace
}  // namespace zembrix::testing
