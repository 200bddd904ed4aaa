// GuiApp::on_frame in its order: theme, the job's reports, dropped files, the three panels and
// the update dialog; and the path routing it shares with the start-up.
#include "gui/frame.hpp"

#include <string_view>

#include "core/ascii.hpp"
#include "core/display_path.hpp"
#include "core/utf8.hpp"
#include "core/version.hpp"
#include "gui/jobs.hpp"
#include "gui/pages.hpp"
#include "gui/theme.hpp"
#include "platform/file_io.hpp"
#include "updater/installer.hpp"

namespace zembrix::gui {
namespace {

using ui::Color;

// validate_utf8 yields a value only when it finds a problem, so an empty result means the bytes
// are valid UTF-8.
bool valid_text(const std::string& bytes) {
    return !validate_utf8(bytes).has_value();
}

// Only ASCII bytes can match "zorv", so no other text needs checking for valid UTF-8.
bool is_archive_path(const std::filesystem::path& path) {
    // native() keeps the leading dot, as in ".ZORV" for "a.ZORV", which substr(1) drops before the
    // case-blind compare; the empty check comes first because substr(1) of an empty string throws.
    const std::string extension = path.extension().native();
    return !extension.empty() &&
           equals_ascii_ignoring_case(std::string_view(extension).substr(1), "zorv");
}

// A path named with a trailing separator ("dir/") is the folder itself.
std::filesystem::path without_trailing_separator(const std::filesystem::path& path) {
    // For "dir/" the filename is empty, so parent_path gives "dir"; a bare root such as "/" has no
    // relative path and is kept as it is.
    if (!path.has_filename() && path.has_relative_path()) return path.parent_path();
    return path;
}

// The folder beside which proposals are made: the parent, or "." for a root.
std::filesystem::path proposal_folder(const std::filesystem::path& path) {
    // For "x/b.txt" this is "x"; for a file with no folder part it is an empty path, so joining a
    // name to it yields just that name.
    if (!path.has_filename()) return ".";
    return path.parent_path();
}

std::string proposal_stem(const std::filesystem::path& path) {
    const std::string stem = path.has_filename() ? path.stem().native() : std::string();
    // A root, or a stem that is not valid UTF-8, falls back to "archive", so the proposed names
    // stay valid text.
    if (stem.empty() || !valid_text(stem)) return "archive";
    return stem;
}

// Applies a job's final event once the job has ended.
void apply_final_event(GuiApp& app, ui::Context& ctx, JobEvent event) {
    const Language lang = app.language;
    if (auto* finished = std::get_if<job_event::Finished>(&event)) {
        if (finished->result) {
            app.status = std::move(*finished->result);
            app.status_is_error = false;
        } else {
            app.status = finished->result.error().message();
            app.status_is_error = true;
        }
    } else if (auto* info = std::get_if<job_event::InfoLoaded>(&event)) {
        if (info->result) {
            app.status = tr(lang, "Información cargada.", "Archive info loaded.");
            app.status_is_error = false;
            app.info_text = std::move(info->result->first);
            app.info_entries = std::move(info->result->second);
        } else {
            app.status = info->result.error().message();
            app.status_is_error = true;
            // Rows left from an earlier reading would pass for this archive's.
            app.info_text.clear();
            app.info_entries.clear();
        }
    } else if (auto* checked = std::get_if<job_event::UpdateChecked>(&event)) {
        // The check yields an optional manifest inside a result, and both present means an update
        // is offered; this branch comes before the silent one, so even a silent check reports an
        // update it finds, while it clears the status both when up to date and when failing.
        if (checked->result && *checked->result) {
            app.status = std::string(tr(lang, "Actualizacion disponible", "Update available")) +
                         ": " + (*checked->result)->version;
            app.status_is_error = false;
            app.pending_update = std::move(**checked->result);
        } else if (checked->silent) {
            app.status.clear();
        } else if (checked->result) {
            app.status = up_to_date_text(lang);
            app.status_is_error = false;
        } else {
            app.status = update_failed_text(lang, checked->result.error());
            app.status_is_error = true;
        }
    } else if (auto* downloaded = std::get_if<job_event::UpdateDownloaded>(&event)) {
        // A failed download ends here, leaving the window open.
        if (!downloaded->result) {
            app.status = update_failed_text(lang, downloaded->result.error());
            app.status_is_error = true;
            return;
        }
        app.status = tr(lang, "Abriendo el instalador...", "Opening installer...");
        // Only when the installer has been launched is the window asked to close.
        if (auto launched = updater::launch_installer(*downloaded->result); !launched) {
            app.status = update_failed_text(lang, launched.error());
            app.status_is_error = true;
        } else {
            ctx.send_close();
        }
    }
}

// Reads everything the job has sent; ends the job when its final event is among it.
void drain_job(GuiApp& app, ui::Context& ctx) {
    if (!app.job) return;
    std::optional<JobEvent> final;
    for (;;) {
        std::optional<JobEvent> event;
        // Stops on Empty as well as Closed; progress only updates the job's fields, and when more
        // than one other event arrives, the last one kept is the one applied.
        if (app.job->events.try_receive(event) != ReceiveStatus::Received) break;
        if (auto* progress = std::get_if<job_event::Progress>(&*event)) {
            app.job->message = std::move(progress->payload.message);
            app.job->current = progress->payload.current;
            app.job->total = progress->payload.total;
        } else {
            final = std::move(event);
        }
    }
    if (!final) return;
    // The job is dropped before the final event is applied, so app.job is empty while
    // apply_final_event runs.
    app.job.reset();
    apply_final_event(app, ctx, std::move(*final));
}

void take_dropped_files(GuiApp& app, ui::Context& ctx) {
    const auto& dropped = ctx.dropped_files();
    if (dropped.empty()) return;
    // Only the first dropped path is opened; the note about the others replaces the status
    // open_path has just written.
    open_path(app, dropped.front());
    if (dropped.size() > 1) {
        app.status =
            tr(app.language, "Por ahora el modo arrastrar y soltar usa el primer elemento soltado.",
               "Drag and drop currently uses the first dropped item.");
        app.status_is_error = false;
    }
}

ui::Frame top_panel_frame(bool compact, bool dark) {
    ui::Frame frame;
    frame.fill = dark ? Color::rgb(22, 24, 29) : Color::rgb(247, 242, 236);
    // Compact mode narrows the side margins from 12 to 6.
    frame.inner_margin = compact ? ui::Margin{6, 6, 10, 10} : ui::Margin{12, 12, 10, 10};
    frame.name = "top-panel";
    return frame;
}

ui::Frame bottom_panel_frame(bool dark) {
    ui::Frame frame;
    frame.fill = dark ? Color::rgb(31, 34, 40) : Color::rgb(255, 251, 247);
    frame.stroke = ui::Stroke{1, dark ? Color::rgb(67, 72, 82) : Color::rgb(216, 202, 190)};
    frame.inner_margin = ui::Margin{18, 18, 9, 9};
    frame.name = "bottom-panel";
    return frame;
}

ui::Frame central_panel_frame(bool dark, float window_width) {
    ui::Frame frame;
    frame.fill = dark ? Color::rgb(22, 24, 29) : Color::rgb(247, 242, 236);
    // Side margins shrink from 28 to 12 below 620 pixels of width.
    frame.inner_margin = window_width >= 620 ? ui::Margin{28, 28, 0, 0} : ui::Margin{12, 12, 0, 0};
    frame.name = "central-panel";
    return frame;
}

void update_dialog(GuiApp& app, ui::Context& ctx) {
    // Read in place every frame the dialog is open; moved out only to be downloaded.
    const updater::UpdateManifest& offer = *app.pending_update;
    bool update_now = false;
    bool later = false;
    ui::centred_window(
        ctx, {tr(app.language, "Actualizacion disponible", "Update available"), 430},
        [&](ui::Ui& ui) { update_dialog_body(app.language, offer, update_now, later, ui); });
    if (update_now) {
        // The manifest is moved out before pending_update is reset; when a job is already running,
        // the offer is dropped without a download.
        updater::UpdateManifest taken = std::move(*app.pending_update);
        app.pending_update.reset();
        if (!app.job) {
            start_job(app,
                      tr(app.language, "Descargando actualizacion...", "Downloading update..."),
                      download_worker(std::move(taken), app.language));
        }
    } else if (later) {
        // Later drops the offer and clears the status line that announced it.
        app.pending_update.reset();
        app.status.clear();
    }
}

}  // namespace

void GuiApp::on_frame(ui::Context& ctx) {
    apply_theme(*this, ctx);
    // Reports are drained before dropped files are taken, so a path dropped in the same frame as a
    // job's end has the last word on the status line.
    drain_job(*this, ctx);
    take_dropped_files(*this, ctx);

    const float width = ctx.screen_rect().GetWidth();
    // Below 900 pixels wide the top panel and the status bar are laid out compact.
    const bool compact = width < 900;
    const bool is_dark = dark();
    ui::top_panel(ctx, "top-panel", top_panel_frame(compact, is_dark),
                  [&](ui::Ui& ui) { top_panel_body(*this, ui, compact, is_dark, ctx); });
    ui::bottom_panel(ctx, "bottom-panel", bottom_panel_frame(is_dark),
                     [&](ui::Ui& ui) { status_bar(*this, ui, compact); });
    ui::central_panel(ctx, central_panel_frame(is_dark, width),
                      [&](ui::Ui& ui) { central_body(is_dark, *this, ui, ctx); });
    // The update dialog comes after the panels and is drawn while an offer is pending.
    if (pending_update) update_dialog(*this, ctx);
}

void open_path(GuiApp& app, const std::filesystem::path& given) {
    // For "/home/u/photos/" the path becomes "/home/u/photos", the folder "/home/u" and the stem
    // "photos"; as a folder without the archive extension it goes to Compress with the output
    // "/home/u/photos.zorv", or a numbered name if that exists.
    const std::filesystem::path path = without_trailing_separator(given);
    const Language lang = app.language;
    app.page = Page::Home;
    const std::filesystem::path folder = proposal_folder(path);
    const std::string stem = proposal_stem(path);
    // The fields hold the path whole; the status line shows it as messages do.
    const std::string whole = path_text(path);
    const std::string shown = display_path(path);
    if (is_archive_path(path)) {
        app.home_section = HomeSection::Extract;
        app.extract_archive = whole;
        app.tools_archive = whole;
        // For "x/data.zorv" the destination proposed is "x/data_extraido", made unique like any
        // proposal.
        app.extract_destination = path_text(unique_path(folder / (stem + "_extraido")));
        app.status =
            std::string(
                tr(lang, "Listo para extraer o inspeccionar: ", "Ready to extract or inspect: ")) +
            shown;
    } else {
        app.home_section = HomeSection::Compress;
        // When is_directory fails, ec takes the error and the path is treated as a file.
        std::error_code ec;
        app.compress_input_kind =
            std::filesystem::is_directory(path, ec) ? InputKind::Folder : InputKind::File;
        app.compress_input = whole;
        app.compress_output = path_text(unique_path(folder / (stem + ".zorv")));
        app.status = std::string(tr(lang, "Listo para comprimir: ", "Ready to compress: ")) + shown;
    }
    app.status_is_error = false;
}

std::filesystem::path unique_path(const std::filesystem::path& path) {
    // A free path is returned as is; otherwise "out.zorv" becomes "out-1.zorv", then "out-2.zorv",
    // up to 999, and after that the original path comes back even though it exists.
    if (!platform::exists_following_links(path)) return path;
    const std::filesystem::path folder = proposal_folder(path);
    const std::string stem = path.stem().native();
    std::string extension = path.extension().native();
    if (!extension.empty()) extension.erase(0, 1);
    // An extension that is not valid UTF-8 is left off the numbered names.
    const bool has_extension = !extension.empty() && valid_text(extension);
    for (int i = 1; i <= 999; ++i) {
        std::string name = stem + "-" + std::to_string(i);
        if (has_extension) name += "." + extension;
        std::filesystem::path candidate = folder / name;
        if (!platform::exists_following_links(candidate)) return candidate;
    }
    return path;
}

std::string up_to_date_text(Language language) {
    // Appends the running version in parentheses.
    return std::string(tr(language, "Zembrix esta actualizado (version ",
                          "Zembrix is up to date (version ")) +
           std::string(kVersion) + ").";
}

std::string update_failed_text(Language language, const Error& error) {
    return std::string(tr(language, "No se pudo actualizar: ", "Update failed: ")) +
           error.message();
}

}  // namespace zembrix::gui
