// The top bar: brand and navigation, or the search field with its results.
#include <array>
#include <optional>

#include "gui/pages.hpp"
#include "gui/pages/parts.hpp"
#include "gui/text.hpp"
#include "gui/theme.hpp"

namespace zembrix::gui {
namespace {

using ui::Color;

// A search result and where it leads: a page (on Home, also a section); none is the Website.
struct SearchEntry {
    // With no page the entry opens the website; section is read only when a page is set.
    std::optional<Page> page;
    std::optional<HomeSection> section;
    const char* spanish;
    const char* english;
};

// Results appear in this order; each label, in the current language, is matched against the query.
constexpr std::array<SearchEntry, 7> kSearchTargets = {{
    {Page::Home, HomeSection::Compress, "Comprimir", "Compress"},
    {Page::Home, HomeSection::Extract, "Extraer", "Extract"},
    {Page::Home, HomeSection::ArchiveTools, "Herramientas del archivo", "Archive Tools"},
    {Page::Settings, std::nullopt, "Ajustes", "Settings"},
    {Page::Updates, std::nullopt, "Actualizaciones", "Updates"},
    {Page::Account, std::nullopt, "Cuenta", "Account"},
    {std::nullopt, std::nullopt, "Sitio web", "Website"},
}};

// nav_bar's Search button lives in this focus scope, so closing the search can hand the focus back
// to it.
constexpr const char* kSearchButtonFocus = "search-button";

// The bar and the results box share their look but for the corner radius.
ui::Frame bar_frame(bool dark, float rounding) {
    ui::Frame frame;
    frame.fill = dark ? Color::rgb(38, 41, 48) : Color::rgb(255, 255, 255);
    frame.stroke = ui::Stroke{1, dark ? Color::rgb(67, 72, 82) : Color::rgb(216, 202, 190)};
    frame.shadow = {{0, 8}, 20, 0, Color::black_alpha(dark ? 92 : 44)};
    frame.rounding = rounding;
    return frame;
}

// Opening the website leaves app.page as it was; Home entries also switch the section, and the
// others leave it unchanged.
void carry_out(GuiApp& app, ui::Context& ctx, const SearchEntry& entry) {
    if (!entry.page) {
        open_website(app, ctx);
        return;
    }
    app.page = *entry.page;
    if (entry.section) app.home_section = *entry.section;
}

// The button for the current page is drawn highlighted. Only Account carries a hover hint, and
// Search opens the field in place of these buttons on the next frame.
void nav_bar(GuiApp& app, ui::Ui& ui, bool compact) {
    brand(app, ui, compact);
    struct NavButton {
        IconKind icon;
        const char* spanish;
        const char* english;
        Page page;
    };
    constexpr std::array<NavButton, 4> buttons = {{
        {IconKind::Home, "Inicio", "Home", Page::Home},
        {IconKind::Settings, "Ajustes", "Settings", Page::Settings},
        {IconKind::Updates, "Actualizaciones", "Updates", Page::Updates},
        {IconKind::Account, "Cuenta", "Account", Page::Account},
    }};
    for (const NavButton& button : buttons) {
        const ui::Response response =
            icon_button(ui, button.icon, tr(app.language, button.spanish, button.english),
                        app.page == button.page, compact, kAccent);
        if (button.page == Page::Account)
            response.on_hover_text(
                tr(app.language, "Cuenta: proximamente.", "Account: coming soon."));
        if (response.clicked) app.page = button.page;
    }
    ui.separator();
    ui.focus_scope(kSearchButtonFocus, [&](ui::Ui& scope) {
        if (icon_button(scope, IconKind::Search, tr(app.language, "Buscar", "Search"), false,
                        compact, kAccent)
                .clicked)
            app.search_open = true;
    });
}

// The search ends empty, for whichever way it closes.
void close_search(GuiApp& app) {
    app.search_open = false;
    app.search_query.clear();
}

void search_bar(GuiApp& app, ui::Ui& ui, bool compact, float bar_width) {
    brand(app, ui, compact);
    ui::TextEdit field;
    field.id = "search";
    field.hint = tr(app.language, "Buscar en Zembrix...", "Search Zembrix...");
    field.font_size = 16;
    // The field takes what the bar leaves after the brand and close button, with a floor: an 860
    // bar gives 670, and a compact 340 bar gives max(222, 210) = 222.
    field.width = compact ? std::max(bar_width - 118, 210.0f) : std::max(bar_width - 190, 420.0f);
    field.height = 42;
    field.focus_on_appearing = true;
    const bool escaped = ui.text_edit(app.search_query, field).escaped;
    const ui::Response close = icon_button(ui, IconKind::Close, "", true, compact, kAccent);
    close.on_hover_text(tr(app.language, "Buscar", "Search"));
    // Without Escape or a click on Close the search stays open and its query is kept.
    if (!escaped && !close.clicked) return;
    close_search(app);
    // Closing the search from the keyboard gives the focus back to the Search button.
    if (escaped || close.by_keyboard) ui.ctx().request_focus(kSearchButtonFocus);
}

void top_bar_row(GuiApp& app, ui::Ui& ui, bool compact, float bar_width) {
    ui.horizontal([&](ui::Ui& row) {
        // The row holds either the search field or the navigation, never both, but both start with
        // the brand.
        if (app.search_open)
            search_bar(app, row, compact, bar_width);
        else
            nav_bar(app, row, compact);
    });
}

void search_result_list(const GuiApp& app, ui::Ui& ui, const std::string& query,
                        const SearchEntry*& picked, bool& by_keyboard) {
    ui.horizontal_wrapped([&](ui::Ui& row) {
        for (const SearchEntry& entry : kSearchTargets) {
            const char* label = tr(app.language, entry.spanish, entry.english);
            if (to_lower(label).find(query) == std::string::npos) continue;
            const ui::Response result = row.button(ui::Button(ui::Text(label)));
            if (!result.clicked) continue;
            picked = &entry;
            by_keyboard = result.by_keyboard;
        }
    });
}

void show_search_results(GuiApp& app, ui::Ui& ui, ui::Context& ctx, bool dark) {
    const std::string query = to_lower(trim_whitespace(app.search_query));
    ui::Frame box = bar_frame(dark, 16);
    box.inner_margin = ui::Margin::same(8);
    box.name = "search-results";
    const SearchEntry* picked = nullptr;
    bool by_keyboard = false;
    box.show(ui,
             [&](ui::Ui& inner) { search_result_list(app, inner, query, picked, by_keyboard); });
    if (!picked) return;
    // The choice is carried out only after the box has been drawn, so the page and search state do
    // not change while the list is still being shown.
    carry_out(app, ctx, *picked);
    // Clearing the query hides the results box from the next frame on.
    close_search(app);
    // The result's button goes with the search: from the keyboard, the focus moves on to the
    // page the result shows.
    if (by_keyboard) ctx.request_focus(kPageFocus);
}

void top_bar(GuiApp& app, ui::Ui& ui, ui::Context& ctx, bool compact, bool dark, float bar_width) {
    ui.set_width(bar_width);
    ui::Frame frame = bar_frame(dark, 24);
    frame.inner_margin = ui::Margin{compact ? 7.0f : 10.0f, compact ? 7.0f : 10.0f, 7, 7};
    frame.name = "top-bar";
    frame.show(ui, [&](ui::Ui& inner) { top_bar_row(app, inner, compact, bar_width); });
    // The results box is drawn in the same column under the bar, and only for a query that is not
    // all whitespace.
    if (app.search_open && !trim_whitespace(app.search_query).empty())
        show_search_results(app, ui, ctx, dark);
}

}  // namespace

void top_panel_body(GuiApp& app, ui::Ui& ui, bool compact, bool dark, ui::Context& ctx) {
    // The bar is capped at 860 points, or 340 when compact, and shrinks to fit the space it has: a
    // 600-point window gives a 600 bar.
    const float bar_width = std::min(ui.available_width(), compact ? 340.0f : 860.0f);
    ui.vertical_centered([&](ui::Ui& centred) {
        centred.column(bar_width, ui::Layout::top_down(ui::Align::Center), [&](ui::Ui& column) {
            top_bar(app, column, ctx, compact, dark, bar_width);
        });
    });
}

}  // namespace zembrix::gui
