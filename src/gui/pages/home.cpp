// The Home page: header, the three section tiles, the drop zone, the job card and the section.
#include "gui/jobs.hpp"
#include "gui/pages/parts.hpp"
#include "gui/theme.hpp"

namespace zembrix::gui {
namespace {

using ui::Color;

// Draws one tile as a button and makes `section` the current one when it is clicked. The selected
// tile gets the accent fill and bold black text; the others are transparent and use the theme's
// text colour.
void home_tile(ui::Ui& ui, HomeSection& home_section, HomeSection section, const char* glyph,
               const char* label, float tile_width, bool compact) {
    const bool selected = home_section == section;
    // In compact mode only the glyph is shown, so the hover text set below is the only place the
    // tile's name still appears.
    ui::Text text(compact ? std::string(glyph) : std::string(glyph) + "  " + label);
    if (selected)
        text.bold().colored(ui::kBlack);
    else
        text.colored(ui.visuals().text_color());
    ui::Button tile(text);
    tile.fill = selected ? kAccent : Color::transparent();
    tile.stroke = ui::Stroke{};
    tile.min_size = ImVec2(tile_width, 36);
    const ui::Response response = ui.button(tile);
    response.on_hover_text(label);
    // The click writes straight into app.home_section, and home_page reads that field further down
    // in the same frame, so the new section's panel shows without waiting for the next frame.
    if (response.clicked) home_section = section;
}

void home_tiles(ui::Ui& ui, Language language, HomeSection& home_section, float tile_width,
                bool compact) {
    home_tile(ui, home_section, HomeSection::Compress, "⤓", tr(language, "Comprimir", "Compress"),
              tile_width, compact);
    home_tile(ui, home_section, HomeSection::Extract, "⤒", tr(language, "Extraer", "Extract"),
              tile_width, compact);
    home_tile(ui, home_section, HomeSection::ArchiveTools, "✓",
              tr(language, "Herramientas del archivo", "Archive Tools"), tile_width, compact);
}

// Switches to glyph-only tiles below 560 points. Each tile gets a third of the width after 12
// points of spacing, and never less than 42. For example, 600 points gives (600 - 12) / 3 = 196
// with labels; 500 gives about 162.7 with glyphs only; 100 gives 29.3, which is raised to 42.
void home_tiles_row(ui::Ui& ui, Language language, HomeSection& home_section) {
    const float w = ui.available_width();
    const bool compact = w < 560;
    const float tile_width = std::max((w - 12) / 3, 42.0f);
    ui.horizontal(
        [&](ui::Ui& row) { home_tiles(row, language, home_section, tile_width, compact); });
}

void drop_zone_text(ui::Ui& ui, bool hovering, Language language) {
    // The title changes while files are dragged over the window; the hint line under it always
    // reads the same.
    const char* title = hovering ? tr(language, "Suelta aquí para preparar la acción",
                                      "Drop here to prepare the action")
                                 : tr(language, "Arrastra y suelta", "Drag and drop");
    ui.label(ui::Text(title).bold().colored(ui.visuals().text_color()));
    ui.label(ui::Text(tr(language,
                         "Suelta un archivo o carpeta para comprimir. Suelta un .zorv para "
                         "extraer o inspeccionar.",
                         "Drop a file or folder to compress. Drop a .zorv archive to extract or "
                         "inspect."))
                 .colored(ui.visuals().weak_text_color()));
}

void drop_zone_body(ui::Ui& ui, bool hovering, Language language) {
    ui.label(ui::Text("⇣").sized(28).colored(kAccent));
    ui.vertical([&](ui::Ui& group) { drop_zone_text(group, hovering, language); });
}

// Puts the accent arrow to the left and stacks the title and hint in a column beside it.
void drop_zone_card(ui::Ui& ui, bool hovering, Language language) {
    ui.horizontal([&](ui::Ui& row) { drop_zone_body(row, hovering, language); });
}

}  // namespace

// Draws the cards in this order: tiles, drop zone, job card, then the chosen section. Because the
// tiles come before the section switch, a tile clicked in this frame decides which panel is drawn
// in the same frame.
void home_page(GuiApp& app, ui::Ui& ui, ui::Context& ctx) {
    const Language lang = app.language;
    const bool dark = app.dark();
    page_header(ui, tr(lang, "Inicio", "Home"),
                tr(lang, "Comprime, extrae y revisa tus archivos .zorv.",
                   "Compress, extract and inspect your .zorv archives."));

    ui::Frame tiles = card_frame(dark, ui.available_width());
    tiles.inner_margin = ui::Margin::same(5);
    tiles.name = "tiles-card";
    // The tiles and the section's buttons share captions: each card is its own id scope.
    tiles.show(ui, [&](ui::Ui& inner) {
        inner.id_scope("tiles",
                       [&](ui::Ui& scoped) { home_tiles_row(scoped, lang, app.home_section); });
    });
    ui.add_space(14);

    // The hover state is read once per frame and drives both the card's accent border and raised
    // fill and the wording inside it.
    const bool hovering = ctx.files_hovering();
    ui::Frame drop = card_frame(dark, ui.available_width());
    drop.inner_margin = ui::Margin::same(14);
    drop.name = "drop-zone";
    if (hovering) {
        drop.stroke = ui::Stroke{2.0f, kAccent};
        drop.fill = raised_fill(dark);
    }
    drop.show(ui, [&](ui::Ui& inner) { drop_zone_card(inner, hovering, lang); });

    // Sits between the drop zone and the section card. It draws nothing while no job runs and
    // keeps the window repainting while one does.
    show_job_progress(app, ui, ctx);
    ui.add_space(14);

    ui::Frame section = card_frame(dark, ui.available_width());
    section.name = "section-card";
    section.show(ui, [&](ui::Ui& inner) {
        inner.id_scope("section", [&](ui::Ui& scoped) {
            switch (app.home_section) {
                case HomeSection::Compress:
                    compress_panel(app, scoped, ctx);
                    break;
                case HomeSection::Extract:
                    extract_panel(app, scoped, ctx);
                    break;
                case HomeSection::ArchiveTools:
                    tools_panel(app, scoped, ctx);
                    break;
            }
        });
    });
}

}  // namespace zembrix::gui
