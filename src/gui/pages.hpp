// The contents of the window's panels and the update offer.
#pragma once

#include "gui/state.hpp"
#include "gui/ui/ui.hpp"
#include "updater/manifest.hpp"

namespace zembrix::gui {

// The top panel: navigation bar or search bar, and the search results.
void top_panel_body(GuiApp& app, ui::Ui& ui, bool compact, bool dark, ui::Context& ctx);
// The bottom panel: the status line and the footer.
void status_bar(const GuiApp& app, ui::Ui& ui, bool compact);
// The central panel: the warm strip, and the current page in its column.
void central_body(bool dark, GuiApp& app, ui::Ui& ui, ui::Context& ctx);

// The update offer's content; sets one of the flags when its button is clicked.
void update_dialog_body(Language language, const updater::UpdateManifest& offer, bool& update_now,
                        bool& later, ui::Ui& ui);

}  // namespace zembrix::gui
