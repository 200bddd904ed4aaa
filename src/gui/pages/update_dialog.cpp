// The update offer: which version, its release notes, and the two buttons.
#include "gui/pages.hpp"
#include "gui/theme.hpp"

namespace zembrix::gui {
namespace {

constexpr float kButtonHeight = 36;
constexpr float kSpaceBeforeButtons = 18;

void update_dialog_buttons(Language language, bool& update_now, bool& later, ui::Ui& ui) {
    ui::Button now{
        ui::Text(tr(language, "Actualizar ahora", "Update now")).bold().colored(ui::kBlack)};
    now.fill = kAccent;
    now.stroke = ui::Stroke{};
    now.min_size = ImVec2(150, kButtonHeight);
    if (ui.button(now).clicked) update_now = true;
    ui::Button wait{ui::Text(tr(language, "Mas tarde", "Later"))};
    wait.min_size = ImVec2(100, kButtonHeight);
    if (ui.button(wait).clicked) later = true;
}

}  // namespace

void update_dialog_body(Language language, const updater::UpdateManifest& offer, bool& update_now,
                        bool& later, ui::Ui& ui) {
    const std::string question =
        language == Language::English
            ? "Zembrix " + offer.version +
                  " is available. Would you like to download and install it now?"
            : "Zembrix " + offer.version +
                  " esta disponible. ¿Quieres descargarla e instalarla ahora?";
    ui.label(ui::Text(question).sized(17).colored(ui.visuals().text_color()));
    if (offer.notes && !offer.notes->empty()) {
        ui.add_space(12);
        ui.label(ui::Text(tr(language, "Novedades", "What's new"))
                     .bold()
                     .colored(accent_text(ui.visuals())));
        // However long the notes, the buttons stay in the window: the notes scroll in the
        // height left above them. Their height is measured here, not left to the area to learn
        // from a frame: the dialog takes its size from its first, hidden frame.
        const ui::Text notes = ui::Text(*offer.notes).colored(ui.visuals().weak_text_color());
        const float below = ui::kItemSpacing.y + kSpaceBeforeButtons + kButtonHeight;
        const float room = std::max(ui.available_height() - below, 48.0f);
        const float needed = ui.text_size(notes, ui.available_width()).y + 1;
        ui.keyboard_scroll_area("update-notes", std::min(room, needed),
                                [&](ui::Ui& area) { area.label(notes); });
    }
    ui.add_space(kSpaceBeforeButtons);
    ui.horizontal([&](ui::Ui& row) { update_dialog_buttons(language, update_now, later, row); });
}

}  // namespace zembrix::gui
