// The Settings, Updates and Account pages.
#include "core/version.hpp"
#include "gui/jobs.hpp"
#include "gui/pages/parts.hpp"
#include "gui/theme.hpp"

namespace zembrix::gui {
namespace {

// Any language other than English gets the Spanish label.
const char* language_name(Language language) {
    return language == Language::English ? "English" : "Español LATAM";
}

// While app.job holds a value the button is disabled, so a second update check cannot start over a
// running job. The Updates card passes a fixed 190 by 40 size, while the Settings links row passes
// zero and lets the button size itself.
void check_updates_button(GuiApp& app, ui::Ui& ui, ImVec2 min_size) {
    ui::Button button{
        ui::Text(std::string("↻  ") + tr(app.language, "Buscar actualizaciones", "Check updates"))};
    button.min_size = min_size;
    if (ui.button_if(!app.job.has_value(), button).clicked) {
        start_update_check(app, false);
    }
}

// A click writes app.theme at once; settings_page compares the theme before and after drawing the
// card, then applies and saves the change.
void theme_selector(GuiApp& app, ui::Ui& ui) {
    struct Choice {
        Theme theme;
        const char* spanish;
        const char* english;
    };
    for (const Choice& choice :
         {Choice{Theme::Automatic, "Automatico", "Automatic"},
          Choice{Theme::Light, "Claro", "Light"}, Choice{Theme::Dark, "Oscuro", "Dark"}}) {
        if (ui.selectable(app.theme == choice.theme,
                          tr(app.language, choice.spanish, choice.english))
                .clicked)
            app.theme = choice.theme;
    }
}

// Picking an item changes app.language straight away; settings_page notices the change after the
// card is drawn.
void language_selector_items(GuiApp& app, ui::Ui& ui) {
    for (const Language language : {Language::SpanishLatam, Language::English}) {
        if (ui.combo_item(app.language == language, language_name(language)))
            app.language = language;
    }
}

// The Website button goes through open_website, so a failure to open shows up later in the status
// bar, not here.
void settings_links_row(GuiApp& app, ui::Ui& ui, ui::Context& ctx) {
    if (ui.button(
              ui::Button(ui::Text(std::string("↗  ") + tr(app.language, "Sitio web", "Website"))))
            .clicked)
        open_website(app, ctx);
    check_updates_button(app, ui, ImVec2(0, 0));
}

// Headings use the language captured on entry, so a language picked in this frame relabels them
// from the next frame on.
void settings_card(GuiApp& app, ui::Ui& ui, ui::Context& ctx) {
    const Language lang = app.language;
    ui.label(ui::Text(tr(lang, "Apariencia", "Appearance")).styled(ui::TextStyle::Heading));
    ui.add_space(8);
    ui.label(ui::Text(tr(lang, "Tema", "Theme")).colored(ui.visuals().text_color()));
    ui.horizontal_wrapped([&](ui::Ui& row) { theme_selector(app, row); });
    ui.add_space(14);
    ui.label(ui::Text(tr(lang, "Idioma de la interfaz", "Interface language"))
                 .colored(ui.visuals().text_color()));
    ui.combo_box("settings_language", language_name(app.language),
                 [&] { language_selector_items(app, ui); });
    ui.add_space(18);
    ui.separator();
    ui.add_space(8);
    // The links row wraps, so on a narrow window the update button drops below the Website button.
    ui.horizontal_wrapped([&](ui::Ui& row) { settings_links_row(app, row, ctx); });
}

void updates_card(GuiApp& app, ui::Ui& ui) {
    ui.label(ui::Text(tr(app.language, "Versión instalada", "Installed version"))
                 .colored(ui.visuals().weak_text_color()));
    ui.label(
        ui::Text("Zembrix " + std::string(kVersion)).sized(28).colored(accent_text(ui.visuals())));
    ui.add_space(18);
    check_updates_button(app, ui, ImVec2(190, 40));
}

void account_card_text(GuiApp& app, ui::Ui& ui) {
    ui.add_space(28);
    ui.label(ui::Text("○").sized(46).colored(kAccent));
    ui.label(ui::Text(tr(app.language, "Cuenta: proximamente.", "Account: coming soon."))
                 .sized(22)
                 .bold());
    ui.add_space(28);
}

}  // namespace

// The language is captured by value, so the error text uses the language in force when the request
// was made. A message "denied" with one cause "busy" becomes "Could not open the website: denied:
// busy".
void open_website(GuiApp& app, ui::Context& ctx) {
    const Language language = app.language;
    // The window's state outlives every request it makes of the shell.
    GuiApp* target = &app;
    ctx.open_url(kWebsiteUrl, [target, language](const Error& error) {
        std::string text =
            tr(language, "No se pudo abrir el sitio web: ", "Could not open the website: ") +
            error.message();
        for (const std::string& cause : error.causes()) text += ": " + cause;
        target->status = std::move(text);
        target->status_is_error = true;
    });
}

void settings_page(GuiApp& app, ui::Ui& ui, ui::Context& ctx) {
    page_header(ui, tr(app.language, "Ajustes", "Settings"),
                tr(app.language, "Personaliza el idioma y la apariencia de Zembrix.",
                   "Customize Zembrix's language and appearance."));
    // Language and theme are snapshotted before the card runs, because the card's selectors write
    // the new values into app directly.
    const Language language = app.language;
    const Theme theme = app.theme;
    card_frame(app.dark(), ui.available_width()).show(ui, [&](ui::Ui& inner) {
        settings_card(app, inner, ctx);
    });
    // Most frames change nothing, and they return here without touching the theme or the file.
    if (app.language == language && app.theme == theme) return;
    app.applied_visuals = 2;
    apply_theme(app, ctx);
    // A failed save keeps the new choice for this session and reports the error in the status bar.
    if (auto saved = save_settings(app.language, app.theme); !saved) {
        app.status = saved.error().message();
        app.status_is_error = true;
    }
}

void updates_page(GuiApp& app, ui::Ui& ui, ui::Context& ctx) {
    page_header(ui, tr(app.language, "Actualizaciones", "Updates"),
                tr(app.language, "Mantén Zembrix actualizado y consulta tu versión instalada.",
                   "Keep Zembrix updated and review your installed version."));
    card_frame(app.dark(), ui.available_width()).show(ui, [&](ui::Ui& inner) {
        updates_card(app, inner);
    });
    // Progress is drawn under the card, so an update check started from this page shows its
    // progress here.
    show_job_progress(app, ui, ctx);
}

void account_page(GuiApp& app, ui::Ui& ui) {
    page_header(ui, tr(app.language, "Cuenta", "Account"),
                tr(app.language, "La cuenta VELORANDIX llegará próximamente.",
                   "Your VELORANDIX account is coming soon."));
    card_frame(app.dark(), ui.available_width()).show(ui, [&](ui::Ui& inner) {
        inner.vertical_centered([&](ui::Ui& centred) { account_card_text(app, centred); });
    });
}

}  // namespace zembrix::gui
