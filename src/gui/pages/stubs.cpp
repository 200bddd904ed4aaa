// Placeholder panel contents until the pages are built.
#include "gui/jobs.hpp"
#include "gui/pages.hpp"

namespace zembrix::gui {

// Draws only the product name; every other parameter is ignored.
void top_panel_body(GuiApp&, ui::Ui& ui, bool, bool, ui::Context&) {
    ui.label("Zembrix");
}

void status_bar(const GuiApp& app, ui::Ui& ui, bool) {
    // An empty status shows "Listo" whatever the interface language.
    ui.horizontal([&](ui::Ui& row) { row.label(app.status.empty() ? "Listo" : app.status); });
}

void central_body(bool, GuiApp& app, ui::Ui& ui, ui::Context& ctx) {
    // The page holds only job progress, below a fixed 22-point gap.
    ui.scroll_area("page", false, std::nullopt, [&](ui::Ui& page) {
        page.add_space(22);
        show_job_progress(app, page, ctx);
    });
}

}  // namespace zembrix::gui
