// The status line in the bottom panel, and the page column in the central panel.
#include <algorithm>
#include <cmath>

#include "core/version.hpp"
#include "gui/pages.hpp"
#include "gui/pages/parts.hpp"

namespace zembrix::gui {
namespace {

using ui::Color;

// The page column is never wider than this; narrower windows give it their whole available width.
constexpr float kPageColumnWidth = 1120;

std::string footer_text() {
    return "Zembrix v" + std::string(kVersion) + " · VELORANDIX";
}

void footer(ui::Ui& ui) {
    ui.label(ui::Text(footer_text()).colored(ui.visuals().weak_text_color()));
}

// An empty status shows "Ready" with the weak-coloured dot. Any other status gets a red dot when
// status_is_error is set, and a green dot otherwise.
void status_line(const GuiApp& app, ui::Ui& ui, bool compact) {
    Color dot = ui.visuals().weak_text_color();
    if (!app.status.empty())
        dot = app.status_is_error ? Color::rgb(238, 93, 93) : Color::rgb(82, 205, 137);
    const std::string text = app.status.empty() ? tr(app.language, "Listo", "Ready") : app.status;
    ui.label(ui::Text("●").styled(ui::TextStyle::Small).colored(dot));
    float room = ui.available_width();
    // In the wide layout, the footer's width plus two item spacings and 12 extra points are kept
    // free on the right. The rest goes to the status text, at least 1 point.
    if (!compact) room -= ui.text_size(ui::Text(footer_text())).x + 2 * ui::kItemSpacing.x + 12;
    room = std::max(room, 1.0f);
    // The whole text, over the lines it needs (a path in an error is what tells which file is
    // meant); one taller than a quarter of the window scrolls within that height.
    const ui::Text shown = ui::Text(text).colored(ui.visuals().text_color()).wrapping(true);
    // Caps the status height at a quarter of the screen height, rounded down, but never below one
    // line of text. For example, an 800-point-high screen gives 200.
    const float most = std::max(ui.text_size(ui::Text("Ag")).y,
                                std::floor(ui.ctx().screen_rect().GetHeight() / 4));
    ui.column(room, ui::Layout::top_down(), [&](ui::Ui& column) {
        // Measures the wrapped text at the width left for it. Text within the cap is a plain
        // label; taller text goes into a scroll area exactly that high.
        if (column.text_size(shown, room).y <= most)
            column.label(shown);
        else
            column.scroll_area("status-scroll", false, most,
                               [&](ui::Ui& area) { area.label(shown); });
    });
    if (!compact) ui.right_to_left([](ui::Ui& right) { footer(right); });
}

// Any page value not listed falls through to Home. The spacing above and below frames every page
// alike.
void show_page(GuiApp& app, ui::Ui& ui, ui::Context& ctx) {
    ui.add_space(22);
    switch (app.page) {
        case Page::Settings:
            settings_page(app, ui, ctx);
            break;
        case Page::Updates:
            updates_page(app, ui, ctx);
            break;
        case Page::Account:
            account_page(app, ui);
            break;
        case Page::Home:
        default:
            home_page(app, ui, ctx);
            break;
    }
    ui.add_space(24);
}

void page_column(GuiApp& app, ui::Ui& ui, ui::Context& ctx) {
    const float width = std::min(ui.available_width(), kPageColumnWidth);
    ui.vertical_centered([&](ui::Ui& centred) {
        centred.column(width, ui::Layout::top_down(), [&](ui::Ui& column) {
            // Naming the focus scope kPageFocus is what lets a focus request for it land on the
            // page's first control.
            column.focus_scope(kPageFocus, [&](ui::Ui& page) { show_page(app, page, ctx); });
        });
    });
}

}  // namespace

void status_bar(const GuiApp& app, ui::Ui& ui, bool compact) {
    ui.horizontal([&](ui::Ui& row) { status_line(app, row, compact); });
}

void central_body(bool dark, GuiApp& app, ui::Ui& ui, ui::Context& ctx) {
    // The central panel clips to its own rectangle: the strip spans it edge to edge.
    ImDrawList* painter = ui.painter();
    const ImVec2 min = painter->GetClipRectMin();
    const ImVec2 max = painter->GetClipRectMax();
    // Paints a 3-point band across the full width of the panel's clip rectangle, directly on the
    // draw list rather than as a widget.
    painter->AddRectFilled(min, ImVec2(max.x, min.y + 3),
                           ui::to_u32(dark ? Color::rgb(49, 37, 34) : Color::rgb(255, 224, 198)));
    // Records the same rectangle and colour as a Custom widget named "warm-strip", so anything
    // reading the widget records also sees the painted band.
    ui::WidgetRecord strip;
    strip.kind = ui::WidgetKind::Custom;
    strip.text = "warm-strip";
    strip.rect = ImRect(min, ImVec2(max.x, min.y + 3));
    strip.fill = dark ? Color::rgb(49, 37, 34) : Color::rgb(255, 224, 198);
    ui.record(std::move(strip));
    // Passing no height limit lets the page scroll area fill the rest of the central panel.
    ui.scroll_area("page-scroll", false, std::nullopt,
                   [&](ui::Ui& page) { page_column(app, page, ctx); });
}

}  // namespace zembrix::gui
