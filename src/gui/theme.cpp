// Palettes, the card style and the shared widgets.
#include "gui/theme.hpp"

#include <cmath>

namespace zembrix::gui {
namespace {

using ui::Color;
using ui::Stroke;

// The accent itself reads at about 2.3:1 on white; this is the nearest colour to it that
// reaches 4.5:1 there as drawn.
constexpr Color kAccentTextLight = Color::rgb(173, 73, 0);
// The caption of a navigation button that is selected or under the pointer: thin 13-point text
// on the accent's tint, whose strokes reach about seven tenths of their colour; the nearest
// colours of the accent's hue that read there as drawn.
constexpr Color kHighlightedCaptionLight = Color::rgb(89, 37, 0);
constexpr Color kHighlightedCaptionDark = Color::rgb(255, 222, 193);

void paint_glyph(ImDrawList* painter, IconKind icon, ImVec2 c, Color color) {
    const ImU32 col = ui::to_u32(color);
    constexpr float w = 1.7f;
    const auto p = [c](float x, float y) { return ImVec2(c.x + x, c.y + y); };
    const auto line = [&](float x0, float y0, float x1, float y1) {
        painter->AddLine(p(x0, y0), p(x1, y1), col, w);
    };
    // Outlines lie inside their rectangle: the stroke's centre line is half a width in.
    const auto rect = [&](float x0, float y0, float x1, float y1) {
        painter->AddRect(p(x0 + w / 2, y0 + w / 2), p(x1 - w / 2, y1 - w / 2), col, 1, 0, w);
    };
    switch (icon) {
        case IconKind::Home:
            line(-8, -1, 0, -8);
            line(0, -8, 8, -1);
            rect(-6, -1, 6, 8);
            break;
        case IconKind::Settings:
            rect(-7.5f, -7.5f, -1.5f, -1.5f);
            rect(1.5f, -7.5f, 7.5f, -1.5f);
            rect(-7.5f, 1.5f, -1.5f, 7.5f);
            rect(1.5f, 1.5f, 7.5f, 7.5f);
            break;
        case IconKind::Updates:
            line(0, -8, 0, 4);
            line(-4, 1, 0, 5);
            line(0, 5, 4, 1);
            line(-7, 8, 7, 8);
            break;
        case IconKind::Account:
            painter->AddCircle(p(0, -3.5f), 4, col, 0, w);
            line(-7, 8, -4, 3);
            line(-4, 3, 4, 3);
            line(4, 3, 7, 8);
            break;
        case IconKind::Search:
            painter->AddCircle(p(-2, -2), 5.5f, col, 0, w);
            line(2, 2, 8, 8);
            break;
        case IconKind::Close:
            line(-9, -9, 9, 9);
            line(9, -9, -9, 9);
            break;
    }
}

}  // namespace

ui::Visuals palette(bool dark) {
    ui::Visuals v = dark ? ui::Visuals::dark() : ui::Visuals::light();
    const Color ink = dark ? Color::rgb(247, 244, 240) : Color::rgb(43, 36, 31);
    v.window_fill = dark ? Color::rgb(42, 45, 53) : Color::rgb(255, 255, 255);
    v.panel_fill = dark ? Color::rgb(22, 24, 29) : Color::rgb(247, 242, 236);
    v.faint_bg_color = dark ? Color::rgb(53, 58, 68) : Color::rgb(255, 247, 239);
    v.extreme_bg_color = dark ? Color::rgb(25, 27, 32) : Color::rgb(255, 255, 255);
    v.window_rounding = 8;
    v.menu_rounding = 8;
    v.widgets.noninteractive.bg_fill = dark ? Color::rgb(42, 45, 53) : Color::rgb(255, 255, 255);
    v.widgets.inactive.bg_fill = dark ? Color::rgb(25, 27, 32) : Color::rgb(255, 255, 255);
    v.widgets.inactive.fg_stroke = Stroke{1, ink};
    v.widgets.hovered.bg_fill = kLightAccent;
    // Black sinks into the dark palette's greys of hovered and pressed buttons (about 2:1):
    // there the text stays in the ink.
    v.widgets.hovered.fg_stroke = Stroke{1, dark ? ink : ui::kBlack};
    v.widgets.active.bg_fill = kAccent;
    v.widgets.active.fg_stroke = Stroke{1, dark ? ink : ui::kBlack};
    for (ui::WidgetVisuals* state : {&v.widgets.noninteractive, &v.widgets.inactive,
                                     &v.widgets.hovered, &v.widgets.active, &v.widgets.open}) {
        state->rounding = 6;
    }
    // The standard greys are too faint where the window's text stands, as Quicksand draws it:
    // its thin strokes at 13 to 15 points reach only seven to nine tenths of the text's colour.
    // Each is the nearest grey (the dark weak text keeps its blue tint) that reads at 4.5:1 as
    // drawn on every fill it stands on: the cards, the striped rows, the raised and tinted
    // fills; weak text too, which is small. The dark palette's text is lighter still, so that
    // weak text stays the fainter of the two.
    if (dark) {
        v.widgets.noninteractive.fg_stroke.color = Color::gray(212);
        v.weak_text_override = Color::rgb(186, 189, 196);
    } else {
        v.widgets.noninteractive.fg_stroke.color = Color::gray(60);
        v.weak_text_override = Color::gray(82);
    }
    v.selection.bg_fill = kAccent;
    v.selection.stroke = Stroke{1, ui::kBlack};
    return v;
}

void apply_theme(GuiApp& app, ui::Context& ctx) {
    // Only Automatic asks the system; "none yet" (2) never equals a palette, so it installs one.
    const bool dark = app.theme == Theme::Dark || (app.theme == Theme::Automatic &&
                                                   ctx.system_theme() != ui::SystemTheme::Light);
    const std::uint8_t wanted = dark ? 1 : 0;
    if (app.applied_visuals == wanted) return;
    ctx.set_visuals(palette(dark));
    app.applied_visuals = wanted;
}

ui::Frame card_frame(bool dark, float available_width) {
    ui::Frame frame;
    frame.fill = dark ? Color::rgb(42, 45, 53) : Color::rgb(255, 255, 255);
    frame.stroke = Stroke{1, dark ? Color::rgb(67, 72, 82) : Color::rgb(216, 202, 190)};
    frame.shadow = {{0, 4}, 12, 0, Color::black_alpha(dark ? 52 : 24)};
    frame.rounding = 7;
    frame.inner_margin = ui::Margin::same(available_width < 620 ? 13 : 18);
    frame.name = "card";
    return frame;
}

ui::Color raised_fill(bool dark) {
    return dark ? Color::rgb(53, 58, 68) : Color::rgb(255, 247, 239);
}

ui::Color accent_text(const ui::Visuals& visuals) {
    return visuals.dark_mode ? kAccent : kAccentTextLight;
}

ui::Response icon_button(ui::Ui& ui, IconKind icon, std::string_view label, bool selected,
                         bool compact, ui::Color accent) {
    const bool icon_only = compact || label.empty();
    const ImRect rect = ui.allocate(icon_only ? ImVec2(42, 40) : ImVec2(130, 40));
    const std::string id_source = "icon-button-" + std::to_string(static_cast<int>(icon));
    const ImGuiID id = ui.make_id(id_source);
    const ui::Response response = ui.interact(rect, id);
    const bool hovered = response.hovered;

    ImDrawList* painter = ui.painter();
    Color glyph = ui.visuals().text_color();
    Color caption = glyph;
    Color fill = Color::transparent();
    if (selected || hovered) {
        fill = accent.with_alpha(selected ? 62 : 30);
        painter->AddRectFilled(rect.Min, rect.Max, ui::to_u32(fill), 14);
        painter->AddRect(ImVec2(rect.Min.x + 0.5f, rect.Min.y + 0.5f),
                         ImVec2(rect.Max.x - 0.5f, rect.Max.y - 0.5f),
                         ui::to_u32(accent.with_alpha(118)), 14, 0, 1);
        glyph = accent;
        caption = ui.visuals().dark_mode ? kHighlightedCaptionDark : kHighlightedCaptionLight;
    }
    const ImVec2 centre(icon_only ? rect.GetCenter().x : rect.Min.x + 19, rect.GetCenter().y);
    paint_glyph(painter, icon, centre, glyph);
    if (!icon_only) {
        ui.paint_text(ui::Text(label).sized(13), ImVec2(rect.Min.x + 35, rect.GetCenter().y),
                      caption, ImVec2(0, 0.5f));
    }
    ImGui::RenderNavHighlight(rect, id);

    ui::WidgetRecord r;
    r.kind = ui::WidgetKind::Button;
    r.text = std::string(label);  // also when only the glyph shows, so it can be found
    r.rect = rect;
    r.id = id;
    r.selected = selected;
    r.color = caption;
    r.fill = fill;
    r.font_size = 13;
    r.value = static_cast<float>(icon);  // which glyph
    ui.record(std::move(r));
    return response;
}

void page_header(ui::Ui& ui, std::string_view title, std::string_view subtitle) {
    ui.label(ui::Text(title).sized(32).colored(ui.visuals().text_color()));
    ui.label(ui::Text(subtitle).sized(15).colored(ui.visuals().weak_text_color()));
    ui.add_space(18);
}

void brand(const GuiApp& app, ui::Ui& ui, bool compact) {
    if (app.logo) ui.image(*app.logo, ImVec2(32, 32));
    if (compact) return;
    ui.label(ui::Text("Zembrix").sized(18).bold());
    ui.separator();
}

}  // namespace zembrix::gui
