// The pages and the pieces they share, called from the page column.
#pragma once

#include <string>
#include <string_view>

#include "gui/state.hpp"
#include "gui/ui/ui.hpp"

namespace zembrix::gui {

void home_page(GuiApp& app, ui::Ui& ui, ui::Context& ctx);
void settings_page(GuiApp& app, ui::Ui& ui, ui::Context& ctx);
void updates_page(GuiApp& app, ui::Ui& ui, ui::Context& ctx);
void account_page(GuiApp& app, ui::Ui& ui);

// The Home page's section panels.
void compress_panel(GuiApp& app, ui::Ui& ui, ui::Context& ctx);
void extract_panel(GuiApp& app, ui::Ui& ui, ui::Context& ctx);
void tools_panel(GuiApp& app, ui::Ui& ui, ui::Context& ctx);

// A section's title in the heading style, its subtitle in the weak colour, 8 points of space.
void section_heading(ui::Ui& ui, std::string_view title, std::string_view subtitle);

// What a path row's browse button opens.
struct BrowseDialog {
    ui::DialogRequest::Kind kind = ui::DialogRequest::Kind::OpenFile;
    bool archive_filter = false;
    std::string default_name;
};

// A labelled path field with its browse button: stacked below 620 points, else one grid row.
// The dialog's answer replaces the field (as display text); a cancelled dialog changes nothing.
void path_row_procedure(ui::Ui& ui, ui::Context& ctx, Language language, std::string_view label,
                        std::string& field, const BrowseDialog& dialog);

// The focus scope of the page shown: asking the focus for it puts it on the page's first
// control (after a change of page from the keyboard whose control does not stay on screen).
inline constexpr const char* kPageFocus = "page";

// The maker's product web page, opened by the Website actions.
inline constexpr const char* kWebsiteUrl = ZEMBRIX_WEBSITE_URL;

// Opens the product web page; when no browser takes it, the status line says so in red.
void open_website(GuiApp& app, ui::Context& ctx);

}  // namespace zembrix::gui
