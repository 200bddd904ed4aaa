// The Compress and Extract sections, and the path rows they share with Archive Tools.
#include "core/display_path.hpp"
#include "gui/jobs.hpp"
#include "gui/pages/parts.hpp"
#include "gui/text.hpp"
#include "gui/theme.hpp"
#include "platform/file_dialogs.hpp"

namespace zembrix::gui {
namespace {

// Rows are stacked as a label over the field and a small button when narrower than this; from this
// width on they become one grid row.
constexpr float kWideRows = 620;

// The dialog answers later through on_result. A chosen path replaces the field as display text; a
// cancelled dialog leaves it unchanged. The archive filter is applied only when the row asks for
// it.
void ask_dialog(ui::Context& ctx, std::string& field, const BrowseDialog& dialog) {
    ui::DialogRequest request;
    request.kind = dialog.kind;
    if (dialog.archive_filter) request.filter = platform::archive_filter();
    request.default_name = dialog.default_name;
    // The field belongs to the window's state, which outlives every dialog it opens.
    std::string* target = &field;
    request.on_result = [target](std::optional<std::filesystem::path> chosen) {
        if (chosen) *target = path_text(*chosen);
    };
    ctx.request_dialog(std::move(request));
}

// Narrow layout: the edit gets the width minus 48 points for the 40-point button and spacing, at
// least 120. The button shows only an ellipsis, with "Browse" as its hover text. A click is only
// noted in `clicked`; the caller opens the dialog.
void path_row(ui::Ui& ui, std::string_view label, std::string& field, bool& clicked,
              Language language) {
    ui::TextEdit edit;
    // Each edit's id comes from its row label, so the rows of one section keep separate text
    // states.
    edit.id = std::string(label);
    edit.width = std::max(ui.available_width() - 48, 120.0f);
    edit.height = 30;
    ui.text_edit(field, edit);
    ui::Button browse{ui::Text("…")};
    browse.min_size = ImVec2(40, 30);
    const ui::Response response = ui.button(browse);
    response.on_hover_text(tr(language, "Buscar", "Browse"));
    if (response.clicked) clicked = true;
}

// Wide layout: label, edit and button fill the row's three cells in order. The edit takes its
// width from the grid column rather than setting its own.
void path_row_wide(ui::Grid& grid, std::string_view label, std::string& field, bool& clicked,
                   const ui::Button& browse, const ui::Text& label_text) {
    grid.cell([&](ui::Ui& cell) { cell.label(label_text); });
    grid.cell([&](ui::Ui& cell) {
        ui::TextEdit edit;
        edit.id = std::string(label);
        edit.height = 30;
        cell.text_edit(field, edit);
    });
    grid.cell([&](ui::Ui& cell) {
        if (cell.button(browse).clicked) clicked = true;
    });
    grid.end_row();
}

// The two selectables act as a radio pair. Clicking the one already selected leaves the kind as it
// is.
void input_kind_toggle(ui::Ui& ui, Language language, InputKind& kind) {
    const std::string file = std::string("▤  ") + tr(language, "Archivo", "File");
    const std::string folder = std::string("▣  ") + tr(language, "Carpeta", "Folder");
    if (ui.selectable(kind == InputKind::File, file).clicked) kind = InputKind::File;
    if (ui.selectable(kind == InputKind::Folder, folder).clicked) kind = InputKind::Folder;
}

// The bold black caption on the accent fill of the Compress and Extract buttons.
bool start_button(ui::Ui& ui, const GuiApp& app, const std::string& caption) {
    ui::Button button{ui::Text(caption).bold().colored(ui::kBlack)};
    button.fill = kAccent;
    button.stroke = ui::Stroke{};
    button.min_size = ImVec2(170, 38);
    // The button is made conditional on a free job slot. start_job also returns early while a job
    // runs, so a second job cannot start either way.
    return ui.button_if(app.job_slot_free(), button).clicked;
}

}  // namespace

void section_heading(ui::Ui& ui, std::string_view title, std::string_view subtitle) {
    ui.label(ui::Text(title).styled(ui::TextStyle::Heading).colored(ui.visuals().text_color()));
    ui.label(ui::Text(subtitle).colored(ui.visuals().weak_text_color()));
    ui.add_space(8);
}

void path_row_procedure(ui::Ui& ui, ui::Context& ctx, Language language, std::string_view label,
                        std::string& field, const BrowseDialog& dialog) {
    bool clicked = false;
    const ui::Text label_text = ui::Text(label).colored(ui.visuals().weak_text_color());
    // Scoping by the label keeps the ids of two rows in the same section apart, in both layouts.
    ui.id_scope(label, [&](ui::Ui& scoped) {
        const float w = scoped.available_width();
        if (w < kWideRows) {
            scoped.label(label_text);
            scoped.horizontal([&](ui::Ui& row) { path_row(row, label, field, clicked, language); });
        } else {
            ui::Button browse{ui::Text(std::string("…  ") + tr(language, "Buscar", "Browse"))};
            browse.min_size = ImVec2(92, 30);
            // Rows of one section line up when their labels are about as long.
            const float label_width = std::max(84.0f, scoped.text_size(label_text).x);
            const float button_width =
                std::max(92.0f, scoped.text_size(browse.text).x + 2 * ui::kButtonPadding.x);
            ui::GridSpec spec;
            spec.id = std::string(label);
            spec.spacing = ImVec2(8, 8);
            // The edit column gets what is left after the other two columns and the two 8-point
            // gaps, never below zero. For example, w = 800 with columns of 84 and 92 gives 800 -
            // 84 - 92 - 16 = 608.
            spec.column_widths = {label_width, std::max(0.0f, w - label_width - button_width - 16),
                                  button_width};
            scoped.grid(spec, [&](ui::Grid& grid) {
                path_row_wide(grid, label, field, clicked, browse, label_text);
            });
        }
    });
    // The dialog is requested only after the row is fully laid out, and its answer is written into
    // the same field later.
    if (clicked) ask_dialog(ctx, field, dialog);
}

void compress_panel(GuiApp& app, ui::Ui& ui, ui::Context& ctx) {
    const Language lang = app.language;
    section_heading(ui, tr(lang, "Comprimir", "Compress"),
                    tr(lang, "Crea un archivo .zorv desde un archivo o carpeta.",
                       "Create a .zorv archive from a file or folder."));
    ui.label(ui::Text(tr(lang, "Tipo de entrada", "Input type")).bold());
    ui.horizontal_wrapped(
        [&](ui::Ui& row) { input_kind_toggle(row, lang, app.compress_input_kind); });
    // The dialog kind follows the File/Folder toggle drawn just above, so a change of kind applies
    // to the very next browse.
    const BrowseDialog input_dialog{app.compress_input_kind == InputKind::Folder
                                        ? ui::DialogRequest::Kind::PickFolder
                                        : ui::DialogRequest::Kind::OpenFile,
                                    false,
                                    {}};
    path_row_procedure(ui, ctx, lang, tr(lang, "Entrada", "Input"), app.compress_input,
                       input_dialog);
    // The output row opens a save dialog with the archive filter and a proposed name of
    // "archive.zorv".
    path_row_procedure(ui, ctx, lang, tr(lang, "Salida", "Output"), app.compress_output,
                       {ui::DialogRequest::Kind::SaveFile, true, "archive.zorv"});
    ui.add_space(12);
    if (start_button(ui, app, std::string("⤓  ") + tr(lang, "Comprimir", "Compress"))) {
        // Both fields are trimmed for the check and for the job, but the fields themselves are
        // left unchanged. A whitespace-only field counts as empty and sets a red status instead of
        // starting a job.
        const std::string input(trim_whitespace(app.compress_input));
        const std::string output(trim_whitespace(app.compress_output));
        if (input.empty() || output.empty()) {
            app.status = tr(lang, "Elige una entrada y un archivo .zorv de salida.",
                            "Choose an input and output archive.");
            app.status_is_error = true;
            return;
        }
        // compress_worker is built with the trimmed paths and the current language, so its result
        // texts stay in that language even if the setting changes while it runs.
        start_job(app, tr(lang, "Comprimiendo archivo...", "Compressing archive..."),
                  compress_worker(input, output, lang));
    }
}

void extract_panel(GuiApp& app, ui::Ui& ui, ui::Context& ctx) {
    const Language lang = app.language;
    section_heading(ui, tr(lang, "Extraer", "Extract"),
                    tr(lang, "Recupera el contenido de un archivo .zorv.",
                       "Restore the contents of a .zorv archive."));
    // The archive row filters for archives; the destination row picks a folder.
    path_row_procedure(ui, ctx, lang, tr(lang, "Archivo", "Archive"), app.extract_archive,
                       {ui::DialogRequest::Kind::OpenFile, true, {}});
    path_row_procedure(ui, ctx, lang, tr(lang, "Destino", "Destination"), app.extract_destination,
                       {ui::DialogRequest::Kind::PickFolder, false, {}});
    ui.add_space(12);
    if (start_button(ui, app, std::string("⤒  ") + tr(lang, "Extraer", "Extract"))) {
        // Validated like Compress: trimmed paths, and a red status with no job when either is
        // empty.
        const std::string archive(trim_whitespace(app.extract_archive));
        const std::string destination(trim_whitespace(app.extract_destination));
        if (archive.empty() || destination.empty()) {
            app.status = tr(lang, "Elige un archivo .zorv y una carpeta de destino.",
                            "Choose an archive and destination folder.");
            app.status_is_error = true;
            return;
        }
        start_job(app, tr(lang, "Extrayendo archivo...", "Extracting archive..."),
                  extract_worker(archive, destination, lang));
    }
}

}  // namespace zembrix::gui
