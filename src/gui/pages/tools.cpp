// The Archive Tools section: an archive's summary and files, its verification, and handing its
// path to Extract.
#include <functional>
#include <string_view>

#include "gui/jobs.hpp"
#include "gui/pages/parts.hpp"
#include "gui/text.hpp"
#include "gui/theme.hpp"

namespace zembrix::gui {
namespace {

std::string size_text(std::uint64_t size) {
    return std::to_string(size) + " bytes";
}

std::string digest_start(const std::string& sha256) {
    return sha256.substr(0, std::min<std::size_t>(16, sha256.size()));
}

// Column widths of the entries table, measured once per list: a large archive has thousands,
// and hashing their texts costs far less than measuring them. (The list's address alone could
// name a later list that the allocator placed where an earlier one was.)
struct ColumnCache {
    std::size_t fingerprint = 0;
    std::vector<float> widths;
};

std::size_t fingerprint(const std::vector<InfoEntry>& entries) {
    std::size_t h = entries.size();
    for (const InfoEntry& entry : entries) {
        h = h * 1099511628211u ^ std::hash<std::string_view>{}(entry.path);
        h = h * 1099511628211u ^ static_cast<std::size_t>(entry.size);
    }
    return h;
}

const std::vector<float>& column_widths(const ui::Ui& ui, const std::vector<InfoEntry>& entries) {
    static ColumnCache cache;
    const std::size_t key = fingerprint(entries);
    if (cache.fingerprint == key && !cache.widths.empty()) return cache.widths;
    const ui::Text header = ui::Text("SHA-256").bold();
    std::vector<float> widths = {ui.text_size(ui::Text("Path").bold()).x,
                                 ui.text_size(ui::Text("Size").bold()).x, ui.text_size(header).x};
    for (const InfoEntry& entry : entries) {
        widths[0] = std::max(widths[0], ui.text_size(ui::Text(entry.path)).x);
        widths[1] = std::max(widths[1], ui.text_size(ui::Text(size_text(entry.size))).x);
        widths[2] = std::max(
            widths[2],
            ui.text_size(ui::Text(digest_start(entry.sha256)).styled(ui::TextStyle::Monospace)).x);
    }
    cache = {key, std::move(widths)};
    return cache.widths;
}

void entries_grid_rows(ui::Grid& grid, const std::vector<InfoEntry>& entries) {
    for (const char* header : {"Path", "Size", "SHA-256"})
        grid.cell([&](ui::Ui& cell) {
            cell.label(ui::Text(header).bold().colored(accent_text(cell.visuals())));
        });
    grid.end_row();
    for (const InfoEntry& entry : entries) {
        grid.cell([&](ui::Ui& cell) { cell.label(ui::Text(entry.path)); });
        grid.cell([&](ui::Ui& cell) { cell.label(ui::Text(size_text(entry.size))); });
        grid.cell([&](ui::Ui& cell) {
            cell.label(ui::Text(digest_start(entry.sha256)).styled(ui::TextStyle::Monospace));
        });
        grid.end_row();
    }
}

void tools_entries_grid(ui::Ui& ui, const std::vector<InfoEntry>& entries) {
    ui::GridSpec spec;
    spec.id = "archive-entries";
    spec.column_widths = column_widths(ui, entries);
    spec.spacing = ImVec2(18, 6);
    spec.striped = true;
    ui.grid(spec, [&](ui::Grid& grid) { entries_grid_rows(grid, entries); });
}

void tools_actions(GuiApp& app, ui::Ui& ui) {
    const Language lang = app.language;
    // Each button asks about the job afresh: after Info starts one, the others show disabled in
    // the same frame.
    if (ui.button_if(app.job_slot_free(), ui::Button(ui::Text("i  Info"))).clicked) {
        start_job(app, tr(lang, "Leyendo informacion...", "Reading archive info..."),
                  info_worker(std::string(trim_whitespace(app.tools_archive)), lang));
    }
    if (ui.button_if(app.job_slot_free(),
                     ui::Button(ui::Text(std::string("✓  ") + tr(lang, "Verificar", "Verify"))))
            .clicked) {
        start_job(app, tr(lang, "Verificando integridad...", "Verifying archive..."),
                  verify_worker(std::string(trim_whitespace(app.tools_archive)), lang));
    }
    const ui::Response use = ui.button_if(
        app.job_slot_free(), ui::Button(ui::Text(std::string("→  ") + tr(lang, "Usar para extraer",
                                                                         "Use for extract"))));
    if (use.clicked) {
        app.extract_archive = app.tools_archive;
        app.home_section = HomeSection::Extract;
        // The button goes with the section: from the keyboard, the focus moves on to the page.
        if (use.by_keyboard) ui.ctx().request_focus(kPageFocus);
    }
}

}  // namespace

void tools_panel(GuiApp& app, ui::Ui& ui, ui::Context& ctx) {
    const Language lang = app.language;
    section_heading(ui, tr(lang, "Herramientas del archivo", "Archive Tools"),
                    tr(lang, "Consulta el contenido y verifica su integridad.",
                       "Review contents and verify archive integrity."));
    path_row_procedure(ui, ctx, lang, tr(lang, "Archivo", "Archive"), app.tools_archive,
                       {ui::DialogRequest::Kind::OpenFile, true, {}});
    ui.horizontal_wrapped([&](ui::Ui& row) { tools_actions(app, row); });
    ui.add_space(8);
    if (!app.info_entries.empty()) {
        ui.scroll_area("archive-entries-scroll", true, 180.0f,
                       [&](ui::Ui& area) { tools_entries_grid(area, app.info_entries); });
        ui.add_space(8);
    }
    ui::TextEdit box;
    box.id = "archive-info";
    box.monospace = true;
    box.multiline = true;
    box.min_rows = 12;
    box.interactive = false;
    ui.text_edit(app.info_text, box);
}

}  // namespace zembrix::gui
