// Starting jobs, the worker bodies, and the job card.
#include "gui/jobs.hpp"

#include <atomic>
#include <cmath>
#include <exception>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "archive/metadata.hpp"
#include "archive/pack.hpp"
#include "archive/verify.hpp"
#include "core/display_path.hpp"
#include "core/hex.hpp"
#include "extraction/unpack.hpp"
#include "gui/theme.hpp"
#include "updater/installer.hpp"
#include "updater/update_check.hpp"

namespace zembrix::gui {
namespace {

// A worker's failure as the window shows it: the localized prefix and the outermost message.
Error prefixed(const char* prefix, const Error& error) {
    return Error(std::string(prefix) + error.message());
}

std::string display_text(const std::string& path) {
    return display_path(std::filesystem::path(path));
}

// The window's progress callback: each report becomes a Progress event; a failed send is
// ignored.
void send_progress(const JobSender& sender, ProgressPayload payload) {
    sender.send(job_event::Progress{std::move(payload)});
}

// Archive operations whose worker exists. A trivially destroyed counter: a worker may still
// be returning while the process ends.
std::atomic<int> archive_operations{0};

// Counts one archive operation from the worker's making (on the window's thread, so a close
// right after the start waits too) until the worker is gone with its thread.
class ArchiveOperation {
  public:
    ArchiveOperation() { archive_operations.fetch_add(1); }
    ~ArchiveOperation() {
        if (archive_operations.fetch_sub(1) == 1) archive_operations.notify_all();
    }
    ArchiveOperation(const ArchiveOperation&) = delete;
    ArchiveOperation& operator=(const ArchiveOperation&) = delete;
};

// The worker of an archive operation: its reports as progress events, then, once the operation
// has returned (so the final event is the last thing the channel carries), Finished with `done`
// or the operation's error behind `failed`. The texts are made when the job starts, in its
// language.
Worker archive_worker(std::function<Result<>(const ProgressCallback&)> operation, std::string done,
                      std::string failed) {
    return [operation = std::move(operation), done = std::move(done), failed = std::move(failed),
            counted = std::make_shared<const ArchiveOperation>()](JobSender progress,
                                                                  JobSender final) {
        const Result<> result = catch_out_of_memory([&] {
            return operation([&progress](ProgressPayload payload) {
                send_progress(progress, std::move(payload));
            });
        });
        job_event::Finished event;
        if (result)
            event.result = done;
        else
            event.result = std::unexpected(prefixed(failed.c_str(), result.error()));
        final.send(std::move(event));
    };
}

// Ends a job whose worker body threw, with that failure as its result.
void end_with(const JobSender& final, Error error) {
    try {
        final.send(job_event::Finished{std::unexpected(std::move(error))});
    } catch (...) {
        // Nothing is left to report with.
    }
}

// Runs a worker body so that no exception leaves its thread: should one escape the body after
// all (an allocation failure outside its operation), the job still ends, with that failure.
void run_guarded(const Worker& worker, JobSender progress, const JobSender& final) {
    try {
        worker(std::move(progress), final);
    } catch (const std::bad_alloc&) {
        end_with(final, out_of_memory());
    } catch (const std::exception& other) {
        end_with(final, Error(other.what()));
    } catch (...) {
        end_with(final, Error("the job failed"));
    }
}

// The card's content: title, the last message, and the bar.
void job_card_body(const Job& job, ui::Ui& body, float width, float fraction,
                   const std::string& text) {
    body.set_min_width(width);
    body.label(ui::Text(job.title).bold().colored(body.visuals().text_color()));
    if (!job.message.empty())
        body.label(ui::Text(job.message).colored(body.visuals().weak_text_color()).wrapping(true));
    body.add_space(6);
    body.progress_bar(fraction, width, text, kAccent);
}

}  // namespace

void start_job(GuiApp& app, std::string title, Worker worker, bool yields) {
    if (!app.job_slot_free()) return;
    // The silent check is given up: dropping its receiver makes its worker's sends fail, so it
    // runs out on its own and its result reaches nobody.
    app.job.reset();
    auto [sender, receiver] = make_channel<JobEvent>(app.waker);
    try {
        std::thread([worker = std::move(worker), progress = sender,
                     final = std::move(sender)]() mutable {
            run_guarded(worker, std::move(progress), final);
        }).detach();
    } catch (const std::system_error&) {
        fatal("failed to spawn thread");
    }
    app.status = tr(app.language, "Trabajando...", "Working...");
    app.status_is_error = false;
    app.job = Job{
        std::move(receiver), std::move(title), {}, std::chrono::steady_clock::now(), 0, 0, yields};
}

void start_update_check(GuiApp& app, bool silent) {
    start_job(app, tr(app.language, "Buscando actualizaciones...", "Checking for updates..."),
              update_check_worker(silent), silent);
}

Worker compress_worker(std::string input, std::string output, Language language) {
    return archive_worker(
        [input, output](const ProgressCallback& sink) {
            return archive::pack_with_events(input, output, sink);
        },
        tr(language, "Creado: ", "Created: ") + display_text(output),
        tr(language, "No se pudo comprimir: ", "Compression failed: "));
}

Worker extract_worker(std::string archive, std::string destination, Language language) {
    return archive_worker(
        [archive, destination](const ProgressCallback& sink) {
            return extraction::unpack_with_events(archive, destination, sink);
        },
        tr(language, "Extraído en: ", "Extracted into: ") + display_text(destination),
        tr(language, "No se pudo extraer: ", "Extraction failed: "));
}

Worker verify_worker(std::string archive, Language language) {
    return archive_worker(
        [archive](const ProgressCallback& sink) {
            return archive::verify_with_events(archive, sink);
        },
        tr(language, "Verificación correcta.", "Archive verification passed."),
        tr(language, "La verificación falló: ", "Verification failed: "));
}

Worker info_worker(std::string archive, Language language) {
    return [archive = std::move(archive), language](JobSender /*progress*/, JobSender final) {
        auto result = build_archive_info(archive, language);
        job_event::InfoLoaded event;
        if (result)
            event.result = std::move(*result);
        else
            event.result = std::unexpected(prefixed(
                tr(language, "No se pudo leer la información: ", "Info failed: "), result.error()));
        final.send(std::move(event));
    };
}

Worker update_check_worker(bool silent) {
    return [silent](JobSender /*progress*/, JobSender final) {
        final.send(job_event::UpdateChecked{
            catch_out_of_memory([] { return updater::check_for_update(); }), silent});
    };
}

Worker download_worker(updater::UpdateManifest manifest, Language language) {
    return [manifest = std::move(manifest), language](JobSender progress, JobSender final) {
        const std::string message =
            tr(language, "Descargando actualizacion...", "Downloading update...");
        Result<std::filesystem::path> result = catch_out_of_memory([&] {
            return updater::download_installer(
                manifest, [&](std::uint64_t received, std::uint64_t total) {
                    send_progress(progress, ProgressPayload{received, total, message});
                });
        });
        final.send(job_event::UpdateDownloaded{std::move(result)});
    };
}

void wait_for_archive_operations() {
    for (int running = archive_operations.load(); running != 0; running = archive_operations.load())
        archive_operations.wait(running);
}

namespace {

Result<ArchiveInfo> archive_info_text(const std::string& archive, Language language) {
    auto read = archive::read_archive_metadata(std::filesystem::path(archive));
    if (!read) return std::unexpected(read.error());
    const archive::ArchiveMetadata& meta = *read;
    const auto line = [&](const char* spanish, const char* english, const std::string& value) {
        return std::string(tr(language, spanish, english)) + ": " + value + "\n";
    };
    std::string text;
    text += line("Versión", "Version", std::to_string(meta.version));
    text += line("Algoritmo", "Algorithm", meta.algorithm);
    text += line("Archivos", "Files", std::to_string(meta.files.size()));
    text += line("Tamaño original", "Original size", std::to_string(meta.original_size) + " bytes");
    text += line("Tamaño comprimido", "Compressed size",
                 std::to_string(meta.compressed_size) + " bytes");
    text += "\n";
    std::vector<InfoEntry> entries;
    entries.reserve(meta.files.size());
    for (const archive::FileMetadata& file : meta.files) {
        std::string digest = hex_text(file.sha256);
        text += file.relative_path;
        text += "  ";
        text += std::to_string(file.size);
        text += " bytes  ";
        text += digest;
        text += "\n";
        entries.push_back(InfoEntry{file.relative_path, file.size, std::move(digest)});
    }
    return ArchiveInfo{std::move(text), std::move(entries)};
}

}  // namespace

Result<ArchiveInfo> build_archive_info(const std::string& archive, Language language) {
    // The summary of an archive of many files is large text: running out of memory for it is
    // an error like any other of the reading.
    return catch_out_of_memory([&] { return archive_info_text(archive, language); });
}

std::pair<float, std::string> job_fraction(const Job& job, double seconds_since_start,
                                           Language language) {
    if (job.total > 0) {
        float fraction = static_cast<float>(job.current) / static_cast<float>(job.total);
        if (fraction > 1.0f) fraction = 1.0f;
        return {fraction, std::to_string(static_cast<int>(std::lround(fraction * 100.0f))) + "%"};
    }
    float fraction = static_cast<float>(std::fabs(std::sin(0.45 * seconds_since_start)));
    fraction = std::clamp(fraction, 0.08f, 0.92f);
    return {fraction, tr(language, "Trabajando...", "Working...")};
}

void show_job_progress(GuiApp& app, ui::Ui& ui, ui::Context& ctx) {
    if (!app.job) return;
    ctx.request_repaint();
    const Job& job = *app.job;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - job.started).count();
    const auto [fraction, text] = job_fraction(job, seconds, app.language);

    ui.add_space(10);
    const float width = std::max(ui.available_width() - 24, 120.0f);
    const bool dark = app.dark();
    ui::Frame card = card_frame(dark, ui.available_width());
    card.fill = raised_fill(dark);
    card.inner_margin = ui::Margin::same(12);
    card.name = "job-card";
    card.show(ui, [&](ui::Ui& body) { job_card_body(job, body, width, fraction, text); });
}

}  // namespace zembrix::gui
