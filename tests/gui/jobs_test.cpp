// Background jobs: starting one, what each worker reports after a real operation, the archive
// summary, and the job card.
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <future>
#include <map>
#include <new>
#include <numbers>
#include <stdexcept>

#include "archive/format.hpp"
#include "client_settings.hpp"
#include "gui/jobs.hpp"
#include "gui/theme.hpp"
#include "gui_support.hpp"
#include "updater/installer.hpp"
#include "updater/update_check.hpp"

namespace zembrix::testing {
namespace {

// Every path goes to the workers and into the expected messages through this one conversion, so
// both sides always spell it the same way.
std::string shown(const fs::path& path) {
    return path.string();
}

// start_job must install a job with the given title, an empty message, zero counts and a start
// time taken during the call. It must also replace any earlier status with the "working" text in
// the app's language and clear the error flag. The worker blocks on the gate, so the job is still
// running while it is inspected.
TEST(StartJob, InstallsAFreshJobAndSaysItWorks) {
    for (const Language language : {kSpanish, kEnglish}) {
        gui::GuiApp app;
        app.language = language;
        app.status = "antes";
        app.status_is_error = true;
        std::promise<void> go;
        // A shared_future can be copied, so the lambda that captures it can be copied too; a plain
        // std::future is move-only and would make the lambda move-only as well.
        std::shared_future<void> gate = go.get_future().share();
        // The readings taken before and after the call bracket the job's start stamp, so it can be
        // checked without knowing the exact moment.
        const auto before = std::chrono::steady_clock::now();
        gui::start_job(app, "Primero", [gate](gui::JobSender, gui::JobSender) { gate.wait(); });
        const auto after = std::chrono::steady_clock::now();
        ASSERT_TRUE(app.job);
        EXPECT_EQ(app.status, text_for(language, "Trabajando...", "Working..."));
        EXPECT_FALSE(app.status_is_error);
        EXPECT_EQ(app.job->title, "Primero");
        EXPECT_EQ(app.job->message, "");
        EXPECT_EQ(app.job->current, 0u);
        EXPECT_EQ(app.job->total, 0u);
        EXPECT_GE(app.job->started, before);
        EXPECT_LE(app.job->started, after);
        // Opens the gate. Without it the worker thread would wait forever after the app that
        // started it is gone.
        go.set_value();
    }
}

// With one job running, a second start_job must change nothing: not the title, not the status or
// its error flag, and its worker must never run. Its captured inputs must also be released at once
// rather than held for later.
TEST(StartJob, DoesNothingWhileAJobRuns) {
    Harness h;
    std::promise<void> go;
    std::shared_future<void> gate = go.get_future().share();
    // The first worker waits on the gate and then finishes with its own text. That text later
    // shows up as the status, which proves this job, and only this one, ran to the end.
    gui::start_job(h.app, "Primero", [gate](gui::JobSender, gui::JobSender final) {
        gate.wait();
        final.send(gui::job_event::Finished{std::string("primero listo")});
    });
    ASSERT_TRUE(h.app.job);
    // Overwrites the "working" status that the first start wrote, so any rewrite by the second
    // start_job would be visible.
    h.app.status = "otra cosa";
    h.app.status_is_error = true;

    // Atomic because, if the second worker were ever started, it would write this flag from
    // another thread.
    std::atomic<bool> second_ran = false;
    const auto inputs = std::make_shared<int>(0);  // stands for the worker's copied inputs
    gui::start_job(h.app, "Segundo", [inputs, &second_ran](gui::JobSender, gui::JobSender final) {
        second_ran = true;
        final.send(gui::job_event::Finished{std::string("segundo listo")});
    });
    // No thread holds the second worker: it was dropped with its inputs.
    EXPECT_EQ(inputs.use_count(), 1);
    // The slot still holds the first job, unreplaced.
    EXPECT_EQ(h.app.job->title, "Primero");
    EXPECT_EQ(h.app.status, "otra cosa");
    EXPECT_TRUE(h.app.status_is_error);

    // Three frames with the gate still closed: draining the channel of a worker that has not
    // finished must leave its job in place.
    h.frames(3);
    EXPECT_TRUE(h.app.job);
    go.set_value();
    // Frames until the job slot is empty, bounded by kPatience.
    ASSERT_TRUE(h.until_job_done());
    EXPECT_EQ(h.app.status, "primero listo");
    // Checked after the first job has ended, so a dropped worker is known not to have been queued
    // behind it either.
    EXPECT_FALSE(second_ran);
}

// The files the worker cases run on: a folder to pack, a sound archive of "a.txt", a damaged
// copy of it, and a folder that already holds "a.txt".
struct WorkerFiles {
    // Members are initialised in declaration order. dir comes first, so input, sound, damaged and
    // taken can all be built inside it, and sound is packed before the constructor body runs.
    TempDir dir;
    fs::path input = dir / "input";
    // Packs a.txt holding "hello" into dir/sound.zorv. The source file sits apart, in
    // dir/source-of-sound.zorv/a.txt.
    fs::path sound = hello_archive(dir, "sound.zorv");
    fs::path damaged = dir / "damaged.zorv";
    fs::path taken = dir / "taken";

    // Writes two files to pack, one of them in a subfolder. It then makes the damaged copy and the
    // folder whose a.txt an extraction must not overwrite.
    WorkerFiles() {
        write_file(input / "notes.txt", "some notes");
        write_file(input / "sub" / "more.txt", "more");
        std::string bytes = read_file(sound);
        // Same length, only the first four bytes changed. The cases below expect this to fail as
        // an invalid header rather than as a short or missing file.
        bytes.replace(0, 4, "XXXX");
        write_file(damaged, bytes);
        // "keep me" is checked again after the round trip, to show that an extraction elsewhere
        // never touched it.
        write_file(taken / "a.txt", "keep me");
    }
};

// Table of worker outcomes. For each case and language the worker runs in place on fresh files,
// and its channel must end closed. Progress must appear exactly when the case says so, and the
// final Finished event must carry either the success text or a failure whose message is the whole
// text and whose causes are empty.
TEST(Workers, FinalTextsInBothLanguages) {
    // worker and text both take the files and the language, because the expected messages contain
    // the per-run temporary paths.
    struct Case {
        std::string name;
        std::function<gui::Worker(const WorkerFiles&, Language)> worker;
        bool ok;
        std::function<std::string(const WorkerFiles&, Language)> text;
        bool reports_progress;
    };
    const std::vector<Case> cases = {
        {"compress",
         [](const WorkerFiles& f, Language l) {
             // Packs the two-file input folder. Success reads "Created: " followed by the output
             // path.
             return gui::compress_worker(shown(f.input), shown(f.dir / "out.zorv"), l);
         },
         true,
         [](const WorkerFiles& f, Language l) {
             return text_for(l, "Creado: ", "Created: ") + shown(f.dir / "out.zorv");
         },
         true},
        {"compress a missing input",
         [](const WorkerFiles& f, Language l) {
             // The input is missing, so the operation fails before packing any file, and no
             // progress is expected.
             return gui::compress_worker(shown(f.dir / "gone"), shown(f.dir / "out.zorv"), l);
         },
         false,
         [](const WorkerFiles& f, Language l) {
             return text_for(l, "No se pudo comprimir: ", "Compression failed: ") +
                    "input path does not exist: " + shown(f.dir / "gone");
         },
         false},
        {"compress onto an existing archive",
         [](const WorkerFiles& f, Language l) {
             // The output is the existing sound archive, so it is refused without any progress.
             return gui::compress_worker(shown(f.input), shown(f.sound), l);
         },
         false,
         [](const WorkerFiles& f, Language l) {
             return text_for(l, "No se pudo comprimir: ", "Compression failed: ") +
                    "refusing to overwrite existing file: " + shown(f.sound);
         },
         false},
        {"extract",
         [](const WorkerFiles& f, Language l) {
             return gui::extract_worker(shown(f.sound), shown(f.dir / "fresh"), l);
         },
         true,
         [](const WorkerFiles& f, Language l) {
             return text_for(l, "Extraído en: ", "Extracted into: ") + shown(f.dir / "fresh");
         },
         true},
        {"extract over an existing file",
         [](const WorkerFiles& f, Language l) {
             // The only failure expected to send progress first: extraction starts and then
             // refuses when it reaches taken/a.txt.
             return gui::extract_worker(shown(f.sound), shown(f.taken), l);
         },
         false,
         [](const WorkerFiles& f, Language l) {
             // The error names the refused file itself, taken/a.txt, not the destination folder.
             return text_for(l, "No se pudo extraer: ", "Extraction failed: ") +
                    "refusing to overwrite existing file: " + shown(f.taken / "a.txt");
         },
         true},
        {"extract a damaged archive",
         [](const WorkerFiles& f, Language l) {
             // The damaged header is rejected before any entry is read, so no progress is sent.
             return gui::extract_worker(shown(f.damaged), shown(f.dir / "fresh"), l);
         },
         false,
         [](const WorkerFiles&, Language l) {
             return text_for(l, "No se pudo extraer: ", "Extraction failed: ") +
                    "archive header is invalid or unsupported";
         },
         false},
        {"verify",
         [](const WorkerFiles& f, Language l) { return gui::verify_worker(shown(f.sound), l); },
         true,
         [](const WorkerFiles&, Language l) {
             return text_for(l, "Verificación correcta.", "Archive verification passed.");
         },
         true},
        {"verify a damaged archive",
         [](const WorkerFiles& f, Language l) { return gui::verify_worker(shown(f.damaged), l); },
         false,
         [](const WorkerFiles&, Language l) {
             return text_for(l, "La verificación falló: ", "Verification failed: ") +
                    "archive header is invalid or unsupported";
         },
         false},
        {"verify a missing archive",
         [](const WorkerFiles& f, Language l) {
             // A missing archive fails in the open, with the reader's "failed to open archive"
             // message.
             return gui::verify_worker(shown(f.dir / "gone.zorv"), l);
         },
         false,
         [](const WorkerFiles& f, Language l) {
             return text_for(l, "La verificación falló: ", "Verification failed: ") +
                    "failed to open archive " + shown(f.dir / "gone.zorv");
         },
         false},
    };
    // 9 cases × 2 languages = 18 runs, each on a fresh WorkerFiles. Shared files would break
    // things: the English "compress" run would find the Spanish run's out.zorv and end with
    // "refusing to overwrite" instead.
    for (const Case& c : cases) {
        for (const Language language : {kSpanish, kEnglish}) {
            // Names the case and language in every failure message inside this iteration.
            SCOPED_TRACE(c.name + (language == kEnglish ? " in English" : " in Spanish"));
            const WorkerFiles files;
            // run_worker calls the worker body on this thread and then drains whatever it sent.
            const WorkerRun run = run_worker(c.worker(files, language));
            EXPECT_TRUE(run.closed);
            // Compares whether any progress came against the case's flag; the count is not checked
            // here.
            EXPECT_EQ(!run.progress().empty(), c.reports_progress);
            // final_event also fails the test if any event before the last is not progress.
            const auto& finished = run.final_event<gui::job_event::Finished>();
            // ASSERT, so that on a mismatch the wrong side of the result is never read.
            ASSERT_EQ(finished.result.has_value(), c.ok);
            if (c.ok) {
                EXPECT_EQ(*finished.result, c.text(files, language));
            } else {
                EXPECT_EQ(finished.result.error().message(), c.text(files, language));
                // The worker's failure keeps a single message and drops any deeper causes.
                EXPECT_TRUE(finished.result.error().causes().empty());
            }
        }
    }
}

// A full round trip through the real operations: pack the input folder, unpack it elsewhere, and
// compare the contents.
TEST(Workers, CompressAndExtractReallyRun) {
    const WorkerFiles files;
    const fs::path archive = files.dir / "out.zorv";
    const WorkerRun packed =
        run_worker(gui::compress_worker(shown(files.input), shown(archive), kSpanish));
    ASSERT_TRUE(packed.final_event<gui::job_event::Finished>().result);
    // Two reports per file, as the operation makes them.
    const auto reports = packed.progress();
    // Two files (notes.txt and sub/more.txt) at two reports each gives four. current runs from 0
    // up to 2, and the last report reads 2 of 2.
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports.front().current, 0u);
    EXPECT_EQ(reports.back().current, 2u);
    EXPECT_EQ(reports.back().total, 2u);

    const fs::path out = files.dir / "unpacked";
    const WorkerRun unpacked =
        run_worker(gui::extract_worker(shown(archive), shown(out), kSpanish));
    ASSERT_TRUE(unpacked.final_event<gui::job_event::Finished>().result);
    EXPECT_EQ(read_file(out / "notes.txt"), "some notes");
    EXPECT_EQ(read_file(out / "sub" / "more.txt"), "more");
    // The extraction went to "unpacked", so taken/a.txt still holds its own text.
    EXPECT_EQ(read_file(files.taken / "a.txt"), "keep me");
}

// The digest expected in the sha256 column for any file holding "hello": a.txt here, b.txt below.
constexpr const char* kHelloDigest =
    "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";

// The summary text is header lines, a blank line, then "path  size bytes  digest" for each file.
// The second part of the result holds the same entries as data.
TEST(BuildArchiveInfo, WritesTheSummaryAndOneLinePerFile) {
    TempDir dir;
    const fs::path archive = hello_archive(dir, "one.zorv");
    // The expected compressed size is the archive's file size less 6, so the test follows whatever
    // size the packer produced. For example, a 100-byte archive must read "94 bytes".
    const std::string compressed = std::to_string(fs::file_size(archive) - 6);
    const std::string spanish =
        "Versión: 1\nAlgoritmo: ZSTD\nArchivos: 1\nTamaño original: 5 bytes\n"
        "Tamaño comprimido: " +
        compressed + " bytes\n\na.txt  5 bytes  " + kHelloDigest + "\n";
    const std::string english =
        "Version: 1\nAlgorithm: ZSTD\nFiles: 1\nOriginal size: 5 bytes\n"
        "Compressed size: " +
        compressed + " bytes\n\na.txt  5 bytes  " + kHelloDigest + "\n";
    // One entry: a.txt, 5 bytes, with the "hello" digest.
    const std::vector<gui::InfoEntry> entries = {{"a.txt", 5, kHelloDigest}};
    for (const Language language : {kSpanish, kEnglish}) {
        const auto info = gui::build_archive_info(shown(archive), language);
        ASSERT_TRUE(info) << info.error().message();
        EXPECT_EQ(info->first, language == kEnglish ? english : spanish);
        EXPECT_EQ(info->second, entries);

        // The info worker carries the same, with no progress on the way.
        const WorkerRun run = run_worker(gui::info_worker(shown(archive), language));
        // Even the info worker closes its channel when it ends.
        EXPECT_TRUE(run.closed);
        // Exactly one event: info loading sends no progress.
        ASSERT_EQ(run.events.size(), 1u);
        const auto& loaded = run.final_event<gui::job_event::InfoLoaded>();
        ASSERT_TRUE(loaded.result);
        // The worker's payload must equal what build_archive_info returned directly.
        EXPECT_EQ(*loaded.result, *info);
    }
}

// The entries must follow read_archive's file order. Their sizes and digests are checked by path,
// because the test does not fix that order itself.
TEST(BuildArchiveInfo, ListsEveryFileInTheArchivesOrder) {
    TempDir dir;
    write_file(dir / "in" / "b.txt", "hello");
    // An empty file still gets its own line, with size 0.
    write_file(dir / "in" / "sub" / "c.txt", "");
    write_file(dir / "in" / "d.bin", std::string(1000, 'x'));
    pack(dir / "in", dir / "many.zorv");
    const auto info = gui::build_archive_info(shown(dir / "many.zorv"), kEnglish);
    ASSERT_TRUE(info);
    // Read directly, as the reference order for the entries.
    const auto payload = archive::read_archive(dir / "many.zorv");
    ASSERT_TRUE(payload);
    ASSERT_EQ(info->second.size(), 3u);
    // The expected lines, built in archive order. The summary must end with them right after the
    // blank line.
    std::string lines;
    for (std::size_t i = 0; i < 3; ++i) {
        const gui::InfoEntry& entry = info->second[i];
        EXPECT_EQ(entry.path, payload->metadata.files[i].relative_path);
        lines += entry.path + "  " + std::to_string(entry.size) + " bytes  " + entry.sha256 + "\n";
    }
    // Keyed by path because the archive decides the order. Paths inside the archive use forward
    // slashes, as in sub/c.txt.
    const std::map<std::string, std::pair<std::uint64_t, std::string>> expected = {
        {"b.txt", {5, kHelloDigest}},
        {"sub/c.txt", {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}},
        {"d.bin", {1000, "44f8354494a5ba03ba1792a8d3e9c534c47a9181980fde7a3f44b06ef2ae7c7f"}},
    };
    for (const gui::InfoEntry& entry : info->second) {
        ASSERT_TRUE(expected.contains(entry.path)) << entry.path;
        EXPECT_EQ(entry.size, expected.at(entry.path).first);
        EXPECT_EQ(entry.sha256, expected.at(entry.path).second);
    }
    EXPECT_TRUE(info->first.ends_with(" bytes\n\n" + lines)) << info->first;
    // The original size is 5 + 0 + 1000 = 1005 bytes across the three files.
    EXPECT_TRUE(
        info->first.starts_with("Version: 1\nAlgorithm: ZSTD\nFiles: 3\n"
                                "Original size: 1005 bytes\n"));
}

// An archive of an empty folder gives the header with "Archivos: 0", a trailing blank line, and no
// entries.
TEST(BuildArchiveInfo, AnEmptyArchiveHasTheSummaryAlone) {
    TempDir dir;
    fs::create_directories(dir / "empty");
    pack(dir / "empty", dir / "empty.zorv");
    const auto info = gui::build_archive_info(shown(dir / "empty.zorv"), kSpanish);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->first,
              "Versión: 1\nAlgoritmo: ZSTD\nArchivos: 0\nTamaño original: 0 bytes\n"
              "Tamaño comprimido: " +
                  std::to_string(fs::file_size(dir / "empty.zorv") - 6) + " bytes\n\n");
    EXPECT_TRUE(info->second.empty());
}

// build_archive_info must return read_archive's error unchanged, causes included. The info worker
// keeps only the outer message, behind its language's prefix.
TEST(BuildArchiveInfo, FailsWithTheReadersErrorUnchanged) {
    TempDir dir;
    // Only the damaged archive of WorkerFiles is used; the missing path lives in a separate
    // folder.
    const WorkerFiles files;
    for (const fs::path& path : {dir / "gone.zorv", files.damaged}) {
        const auto info = gui::build_archive_info(shown(path), kSpanish);
        ASSERT_FALSE(info);
        // Compares the whole error with a fresh read of the same path.
        EXPECT_EQ(info.error(), archive::read_archive(path).error());

        // The worker keeps only the outermost message, behind its own prefix.
        for (const Language language : {kSpanish, kEnglish}) {
            const WorkerRun run = run_worker(gui::info_worker(shown(path), language));
            const auto& loaded = run.final_event<gui::job_event::InfoLoaded>();
            ASSERT_FALSE(loaded.result);
            EXPECT_EQ(loaded.result.error().message(),
                      text_for(language, "No se pudo leer la información: ", "Info failed: ") +
                          info.error().message());
            // Causes are dropped even when the reader's error had some.
            EXPECT_TRUE(loaded.result.error().causes().empty());
        }
    }
    // Pins the reader's message for a missing archive, on which the worker text above builds.
    EXPECT_EQ(archive::read_archive(dir / "gone.zorv").error().message(),
              "failed to open archive " + shown(dir / "gone.zorv"));
}

// Each of the three outcomes must keep the silent flag it was started with: an offer, no offer,
// and a failed fetch.
TEST(UpdateCheckWorker, ReportsTheCheckWithItsSilentFlag) {
    UpdateServer server;
    for (const bool silent : {true, false}) {
        server.offer("0.5.0");
        // The check sends one event and no progress.
        WorkerRun run = run_worker(gui::update_check_worker(silent));
        ASSERT_EQ(run.events.size(), 1u);
        const auto& newer = run.final_event<gui::job_event::UpdateChecked>();
        EXPECT_EQ(newer.silent, silent);
        ASSERT_TRUE(newer.result);
        // The outer check is whether the check itself succeeded; the inner one is whether an
        // update is offered.
        ASSERT_TRUE(*newer.result);
        EXPECT_EQ((*newer.result)->version, "0.5.0");
        EXPECT_EQ((*newer.result)->installer_url, server.http.url("/setup.exe"));

        // Offering 0.4.0 must give a successful check with no update.
        server.offer("0.4.0");
        run = run_worker(gui::update_check_worker(silent));
        const auto& same = run.final_event<gui::job_event::UpdateChecked>();
        EXPECT_EQ(same.silent, silent);
        ASSERT_TRUE(same.result);
        EXPECT_FALSE(*same.result);

        // Failures pass on the updater's own error, causes and all.
        server.http.set("/latest.json", {500, "down"});
        run = run_worker(gui::update_check_worker(silent));
        const auto& failed = run.final_event<gui::job_event::UpdateChecked>();
        EXPECT_EQ(failed.silent, silent);
        ASSERT_FALSE(failed.result);
        // A direct check against the same server now fails the same way, so the worker is shown to
        // pass the updater's error through unaltered.
        EXPECT_EQ(failed.result.error(), updater::check_for_update().error());
        EXPECT_EQ(failed.result.error().message(),
                  "failed to fetch update manifest from " + server.http.url("/latest.json"));
        EXPECT_FALSE(failed.result.error().causes().empty());
    }
}

// Downloads 200000 bytes four times: with and without a stated length, in each language. Every
// report carries the download message. The total is the body size only when the length is stated
// and 0 otherwise. current rises strictly and ends at the full size.
TEST(DownloadWorker, ReportsTheBytesWithItsMessage) {
    const std::string body(200000, 'z');
    for (const bool announce : {true, false}) {
        for (const Language language : {kSpanish, kEnglish}) {
            SCOPED_TRACE(std::string(announce ? "with" : "without") + " a length, " +
                         (language == kEnglish ? "English" : "Spanish"));
            // A new server per run, so each download writes into a downloads folder of its own.
            UpdateServer server;
            // The third field decides whether the response states its length, which is what lets
            // the reports carry a non-zero total.
            server.http.set("/setup.exe", {200, body, announce});
            const updater::UpdateManifest offer{"0.5.0", server.http.url("/setup.exe"), "notas"};
            const WorkerRun run = run_worker(gui::download_worker(offer, language));
            EXPECT_TRUE(run.closed);
            const auto& downloaded = run.final_event<gui::job_event::UpdateDownloaded>();
            ASSERT_TRUE(downloaded.result) << downloaded.result.error().message();
            // The installer lands in the server's downloads folder, which TMPDIR names, as
            // Zembrix-Setup-0.5.0.exe.
            EXPECT_EQ(*downloaded.result, server.installer("0.5.0"));
            EXPECT_EQ(read_file(server.installer("0.5.0")), body);

            const auto reports = run.progress();
            ASSERT_FALSE(reports.empty());
            // Starts at 0, so even the first report must already count at least one byte.
            std::uint64_t previous = 0;
            for (const ProgressPayload& report : reports) {
                EXPECT_EQ(report.message, text_for(language, "Descargando actualizacion...",
                                                   "Downloading update..."));
                EXPECT_EQ(report.total, announce ? body.size() : 0u);
                EXPECT_GT(report.current, previous);
                previous = report.current;
            }
            // The last report must reach all 200000 bytes.
            EXPECT_EQ(previous, body.size());
        }
    }
}

// /missing.exe is never set on the server, so the download fails with the updater's message and
// causes, and sends no progress at all.
TEST(DownloadWorker, PassesTheUpdatersErrorOn) {
    UpdateServer server;
    const updater::UpdateManifest offer{"0.5.0", server.http.url("/missing.exe"), std::nullopt};
    const WorkerRun run = run_worker(gui::download_worker(offer, kEnglish));
    const auto& downloaded = run.final_event<gui::job_event::UpdateDownloaded>();
    ASSERT_FALSE(downloaded.result);
    EXPECT_EQ(downloaded.result.error().message(),
              "failed to download " + server.http.url("/missing.exe"));
    EXPECT_FALSE(downloaded.result.error().causes().empty());
    EXPECT_TRUE(run.progress().empty());
}

// Jobs started the way the window starts them, drained by the frame update.
TEST(Jobs, ACompressOfAMissingPathEndsInRed) {
    // The job goes through start_job, and the harness frames drain it. The failure text becomes
    // the status, marked as an error.
    TempDir dir;
    Harness h;
    h.app.language = kEnglish;
    gui::start_job(h.app, "Compressing...",
                   gui::compress_worker(shown(dir / "gone"), shown(dir / "gone.zorv"), kEnglish));
    ASSERT_TRUE(h.until_job_done());
    EXPECT_EQ(h.app.status,
              "Compression failed: input path does not exist: " + shown(dir / "gone"));
    EXPECT_TRUE(h.app.status_is_error);
    // One more frame, so the record checked was drawn after the job had already left its slot.
    h.frame();
    EXPECT_EQ(h.find(WidgetKind::Frame, "job-card"), nullptr);
}

// Whatever a worker body throws ends its job with the failure, never the program.
TEST(Jobs, AWorkerThatThrowsEndsItsJobWithTheFailure) {
    // A std::bad_alloc reads "out of memory"; another standard exception gives its own what()
    // text; anything else, such as an int, gives "the job failed".
    const std::vector<std::pair<gui::Worker, std::string>> cases = {
        {[](gui::JobSender, gui::JobSender) { throw std::bad_alloc(); }, "out of memory"},
        {[](gui::JobSender, gui::JobSender) { throw std::length_error("too long"); }, "too long"},
        {[](gui::JobSender, gui::JobSender) { throw 7; }, "the job failed"},
    };
    for (const auto& [worker, text] : cases) {
        // A fresh harness for each case, so the job slot is always free at the start.
        Harness h;
        gui::start_job(h.app, "Job", worker);
        ASSERT_TRUE(h.until_job_done()) << text;
        EXPECT_EQ(h.app.status, text);
        EXPECT_TRUE(h.app.status_is_error);
    }
}

// A server that takes the request and never answers holds the start-up check only until the
// client's time-out: then the one job slot is free again, and the silent check says nothing.
TEST(Jobs, ASilentCheckAgainstAServerThatNeverAnswersEndsQuietly) {
    using namespace std::chrono_literals;
    // The stall time-out is cut to 1s for this test's scope, so the held request fails by itself
    // within the harness's wait.
    ScopedClientSettings shortened([](updater::ClientSettings& s) { s.stall_time_out = 1s; });
    UpdateServer server;
    server.offer("0.5.0");
    // From here the server accepts the request but does not answer until release.
    server.http.hold();
    Harness h;
    gui::start_update_check(h.app, true);
    ASSERT_TRUE(h.until_job_done());
    server.http.release();
    // The silent check failed and shows nothing: the status stays empty and no update is pending,
    // even though 0.5.0 was on offer.
    EXPECT_EQ(h.app.status, "");
    EXPECT_FALSE(h.app.pending_update);
}

// The start button of the Compress section (the tile above it has the same caption).
const WidgetRecord* compress_button(const Harness& h) {
    // Keeps the last match in drawing order, so the tile with the same caption, drawn earlier, is
    // skipped. Returns null when nothing matches.
    const WidgetRecord* last = nullptr;
    for (const WidgetRecord& w : h.drawn().widgets)
        if (w.kind == WidgetKind::Button && w.text == "⤓  Comprimir") last = &w;
    return last;
}

// The start-up check against a server that takes the request and never answers gives the one
// job slot to the user's work at once: the work starts and ends with its own result, and the
// check, given up, shows nothing. A check the user asked for keeps the slot.
TEST(Jobs, TheUsersWorkTakesTheSilentChecksSlotAtOnce) {
    TempDir dir;
    write_file(dir / "in.txt", "text");
    UpdateServer server;
    server.offer("9.1.0");
    server.http.hold();
    Harness h;
    h.app.compress_input = shown(dir / "in.txt");
    h.app.compress_output = shown(dir / "in.zorv");
    gui::start_update_check(h.app, true);
    // Two frames, so the window has been drawn with the check's job in the slot.
    h.frames(2);
    ASSERT_TRUE(h.app.job);
    EXPECT_EQ(h.app.job->title, "Buscando actualizaciones...");
    const WidgetRecord* start = compress_button(h);
    ASSERT_NE(start, nullptr);
    // A silent check leaves the start button enabled.
    EXPECT_TRUE(start->enabled) << "the silent check holds no start button";
    // click_at runs the hover, press and release frames, plus one settling frame, so the new job
    // is already installed here.
    h.click_at(start->rect.GetCenter());
    ASSERT_TRUE(h.app.job);
    EXPECT_EQ(h.app.job->title, "Comprimiendo archivo...");
    // The user's own job does not give way to anything that follows it.
    EXPECT_FALSE(h.app.job->yields);
    h.frame();
    EXPECT_FALSE(compress_button(h)->enabled) << "the user's own job holds the slot";
    ASSERT_TRUE(h.until_job_done());
    EXPECT_EQ(h.app.status, "Creado: " + shown(dir / "in.zorv"));
    EXPECT_TRUE(fs::exists(dir / "in.zorv"));
    // Lets the abandoned check's request go. The three frames that follow must not change the
    // status or mark an update as pending, even though 9.1.0 was offered.
    server.http.release();
    h.frames(3);
    EXPECT_EQ(h.app.status, "Creado: " + shown(dir / "in.zorv"));
    EXPECT_FALSE(h.app.pending_update);

    // Asked for on the Updates page, the check keeps the slot as any job does.
    server.http.hold();
    Harness asked;
    asked.app.compress_input = shown(dir / "in.txt");
    asked.app.compress_output = shown(dir / "again.zorv");
    gui::start_update_check(asked.app, false);
    asked.frames(2);
    ASSERT_NE(compress_button(asked), nullptr);
    EXPECT_FALSE(compress_button(asked)->enabled);
    // Called directly because the button is disabled. With the slot held by a check that does not
    // give way, this call must do nothing.
    gui::start_job(
        asked.app, "Comprimiendo archivo...",
        gui::compress_worker(asked.app.compress_input, asked.app.compress_output, kSpanish));
    EXPECT_EQ(asked.app.job->title, "Buscando actualizaciones...");
    server.http.release();
    ASSERT_TRUE(asked.until_job_done());
    // The compression never ran, so again.zorv does not exist.
    EXPECT_FALSE(fs::exists(dir / "again.zorv"));
    // A check the user asked for does report its result once the server answers.
    EXPECT_EQ(asked.app.status, "Actualizacion disponible: 9.1.0");
}

TEST(Jobs, VerifyingASoundArchiveSucceeds) {
    TempDir dir;
    const fs::path archive = hello_archive(dir, "sound.zorv");
    Harness h;
    gui::start_job(h.app, "Verificando integridad...",
                   gui::verify_worker(shown(archive), kSpanish));
    ASSERT_TRUE(h.until_job_done());
    EXPECT_EQ(h.app.status, "Verificación correcta.");
    EXPECT_FALSE(h.app.status_is_error);
}

// The worker takes the app's language when it is built, Spanish here. Switching to English
// afterwards must not change its final text.
TEST(Jobs, KeepTheLanguageTheyStartedIn) {
    TempDir dir;
    write_file(dir / "in.txt", "text");
    Harness h;
    gui::start_job(
        h.app, "Comprimiendo...",
        gui::compress_worker(shown(dir / "in.txt"), shown(dir / "in.zorv"), h.app.language));
    h.app.language = kEnglish;
    ASSERT_TRUE(h.until_job_done());
    EXPECT_EQ(h.app.status, "Creado: " + shown(dir / "in.zorv"));
}

// The close of the window waits for an archive operation that is still running, and not for
// an update check. The extraction is held in its open of the archive, a FIFO, until the test
// writes the archive into it.
TEST(Jobs, TheWindowsCloseWaitsForAnArchiveOperationButNotForAnUpdate) {
    TempDir dir;
    const std::string bytes = read_file(hello_archive(dir, "hello.zorv"));
    const fs::path held = dir / "held.zorv";
    // mkfifo makes a named pipe. Opening it for reading blocks until a writer opens the other end,
    // which holds the extraction at its open.
    ASSERT_EQ(::mkfifo(held.c_str(), 0600), 0);
    const fs::path destination = dir / "restored";
    {
        // The app is destroyed at the end of this scope while its extraction is still blocked.
        gui::GuiApp app;
        gui::start_job(app, "Extrayendo archivo...",
                       gui::extract_worker(shown(held), shown(destination), kSpanish));
    }  // the window is gone, the extraction waits for its archive
    // Runs the wait on another thread, so this thread can still feed the pipe.
    auto waited = std::async(std::launch::async, gui::wait_for_archive_operations);
    // A zero-length wait only polls: the wait must not have returned while the extraction is held.
    EXPECT_EQ(waited.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    {
        // Opening the write end unblocks the reader. Closing it when the scope ends gives the
        // reader end-of-file after the archive bytes.
        std::ofstream writer(held, std::ios::binary);  // the FIFO's other end
        writer.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // Once the archive arrives, the wait must end within kPatience.
    ASSERT_EQ(waited.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(read_file(destination / "a.txt"), "hello") << "whole once the wait is over";

    UpdateServer server;
    server.offer("9.1.0");
    server.http.hold();
    Harness h;
    gui::start_update_check(h.app, false);
    // With only a held update check running, the wait returns at once.
    gui::wait_for_archive_operations();  // returns with the check still held
    h.frame();
    EXPECT_TRUE(h.app.job);
    server.http.release();
    // Released last, so the check can end and the job slot empties.
    ASSERT_TRUE(h.until_job_done());
}

// With a known total, the fraction is current/total capped at 1, and the text is that fraction
// rounded to a whole percent. For example 2/3 gives 0.667 and "67%", 1/1000 gives "0%", 999/1000
// gives "100%", and 5/3 is capped to 1 and "100%".
TEST(JobFraction, AKnownTotalGivesItsPercentage) {
    struct Case {
        std::uint64_t current, total;
        float fraction;
        std::string text;
    };
    const std::vector<Case> cases = {
        {1, 3, 1.0f / 3.0f, "33%"}, {2, 3, 2.0f / 3.0f, "67%"},  {0, 4, 0, "0%"},
        {3, 4, 0.75f, "75%"},       {7, 7, 1, "100%"},           {5, 3, 1, "100%"},
        {1, 1000, 0.001f, "0%"},    {999, 1000, 0.999f, "100%"}, {42, 100, 0.42f, "42%"},
    };
    gui::GuiApp app;
    // Keeps the job's sending end alive while the job is read.
    const gui::JobSender sender = install_job(app);
    gui::Job& job = *app.job;
    for (const Case& c : cases) {
        job.current = c.current;
        job.total = c.total;
        // The time argument, 3.0, plays no part when the total is known.
        const auto [fraction, text] = gui::job_fraction(job, 3.0, kEnglish);
        EXPECT_FLOAT_EQ(fraction, c.fraction) << c.current << "/" << c.total;
        EXPECT_EQ(text, c.text) << c.current << "/" << c.total;
    }
}

// With a total of 0, the fraction is |sin(0.45·t)| clamped to [0.08, 0.92], and the text is the
// "working" text. Over 0–20 s at 0.01 steps, |sin| repeats every π/0.45 ≈ 6.98 s, so both clamps
// are reached: 0.08 at t = 0, and 0.92 near t ≈ 3.49.
TEST(JobFraction, AnUnknownTotalSwingsBetweenEightAndNinetyTwoPercent) {
    gui::GuiApp app;
    const gui::JobSender sender = install_job(app);
    const gui::Job& job = *app.job;
    float lowest = 1;
    float highest = 0;
    for (double t = 0; t < 20; t += 0.01) {
        const auto [fraction, text] = gui::job_fraction(job, t, kSpanish);
        ASSERT_GE(fraction, 0.08f) << t;
        ASSERT_LE(fraction, 0.92f) << t;
        const double swing = std::abs(std::sin(0.45 * t));
        // The exact value is compared only where no clamp applies.
        if (swing > 0.08 && swing < 0.92) {
            EXPECT_NEAR(fraction, swing, 1e-5) << t;
        }
        lowest = std::min(lowest, fraction);
        highest = std::max(highest, fraction);
        EXPECT_EQ(text, "Trabajando...");
    }
    EXPECT_FLOAT_EQ(lowest, 0.08f);
    EXPECT_FLOAT_EQ(highest, 0.92f);
    // The second element is the text, and it follows the language passed in.
    EXPECT_EQ(gui::job_fraction(job, 1, kEnglish).second, "Working...");
}

// Draws the job card alone in a region `width` wide at the top left.
void draw_card(Harness& h, float width) {
    // Draws only the job card, inside a top-down region 600 high, so the record holds nothing but
    // the card's widgets.
    h.frame([&](gui::ui::Context& ctx) {
        gui::ui::Ui ui(ctx, ImRect(0, 0, width, 600), gui::ui::Layout::top_down(),
                       ImHashStr("card-test"));
        gui::show_job_progress(h.app, ui, ctx);
    });
}

// With no job the card draws nothing and asks for no further frame.
TEST(JobCard, DrawsNothingWithoutAJob) {
    Harness h;
    draw_card(h, 500);
    EXPECT_TRUE(h.drawn().widgets.empty());
    EXPECT_FALSE(h.ctx.repaint_requested());
}

// applied_visuals 0 gives the light card; 1 and 2 both give the dark one. The theme is applied to
// match each case before the card is drawn.
TEST(JobCard, ItsFrameFollowsTheAppliedVisuals) {
    for (const int applied : {0, 1, 2}) {
        Harness h;
        h.app.theme = applied == 0 ? gui::Theme::Light : gui::Theme::Dark;
        gui::apply_theme(h.app, h.ctx);
        h.app.applied_visuals = static_cast<std::uint8_t>(applied);
        const gui::JobSender sender = install_job(h.app, "Comprimiendo...");
        draw_card(h, 500);
        SCOPED_TRACE("applied visuals " + std::to_string(applied));
        // A card with a job asks for another frame, unlike the empty case above.
        EXPECT_TRUE(h.ctx.repaint_requested());
        const WidgetRecord* card = h.find(WidgetKind::Frame, "job-card");
        ASSERT_NE(card, nullptr);
        const bool dark = applied != 0;
        EXPECT_EQ(card->fill, dark ? Color::rgb(53, 58, 68) : Color::rgb(255, 247, 239));
        EXPECT_EQ(card->stroke,
                  (gui::ui::Stroke{1, dark ? Color::rgb(67, 72, 82) : Color::rgb(216, 202, 190)}));
        EXPECT_EQ(card->shadow,
                  (gui::ui::Shadow{{0, 4}, 12, 0, Color::black_alpha(dark ? 52 : 24)}));
        EXPECT_EQ(card->rounding, 7);
        EXPECT_EQ(card->margin, gui::ui::Margin::same(12));
        // 10 points of space above it; it spans the region.
        EXPECT_EQ(card->rect.Min.y, 10);
        EXPECT_EQ(card->rect.Min.x, 0);
        EXPECT_EQ(card->rect.GetWidth(), 500);
    }
}

// The title is strong, in the text colour. The message, once set, is weak text. The orange bar
// sits at least 6 points below the message and spans the region less the card's margins, with a
// floor of 120.
TEST(JobCard, TitleMessageAndBar) {
    Harness h;
    h.app.theme = gui::Theme::Light;
    gui::apply_theme(h.app, h.ctx);
    const gui::JobSender sender = install_job(h.app, "Comprimiendo...");
    draw_card(h, 500);
    const WidgetRecord* title = h.find(WidgetKind::Label, "Comprimiendo...");
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->strong);
    EXPECT_EQ(title->color, gui::palette(false).text_color());
    // No message yet: the title, then the bar.
    ASSERT_EQ(h.drawn().all(WidgetKind::Label).size(), 1u);

    h.app.job->message = "Packing notes.txt";
    draw_card(h, 500);
    const WidgetRecord* message = h.find(WidgetKind::Label, "Packing notes.txt");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->color, gui::palette(false).weak_text_color());
    EXPECT_FALSE(message->strong);
    const auto bars = h.drawn().all(WidgetKind::ProgressBar);
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars.front()->fill, Color::rgb(255, 140, 66));
    EXPECT_GE(bars.front()->rect.Min.y, message->rect.Max.y + 6);
    // The bar is the region's width less 24, inside the card's margin of 12.
    EXPECT_EQ(bars.front()->rect.GetWidth(), 476);
    EXPECT_EQ(bars.front()->rect.Min.x, 12);

    // Never narrower than 120.
    draw_card(h, 100);
    ASSERT_EQ(h.drawn().all(WidgetKind::ProgressBar).size(), 1u);
    // 100 − 24 = 76 is below the floor, so the bar is drawn 120 wide.
    EXPECT_EQ(h.drawn().all(WidgetKind::ProgressBar).front()->rect.GetWidth(), 120);
}

// Each frame backdates the job's start by t seconds and checks the bar's value against the clamped
// swing. Because the card reads the clock itself, the check covers the whole range of times it
// could have seen.
TEST(JobCard, AnUnknownTotalSwingsWithTime) {
    for (const Language language : {kSpanish, kEnglish}) {
        Harness h;
        h.app.language = language;
        h.ctx.update_fonts();  // slow once; not inside the timed frames
        const gui::JobSender sender = install_job(h.app);
        // π/0.9 is where sin(0.45·t) = sin(π/2) = 1, so the bar sits at the 0.92 clamp; at 0.0 it
        // sits at the 0.08 clamp.
        for (const double t : {0.0, 1.0, std::numbers::pi / 0.9, 5.0, 7.0, 10.0}) {
            const auto set = std::chrono::steady_clock::now();
            // Start = now − t, so the card sees at least t seconds elapsed.
            h.app.job->started =
                set - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                          std::chrono::duration<double>(t));
            draw_card(h, 500);
            // The card reads the clock while it draws: somewhere in [t, t + late].
            const double late =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - set).count();
            double low = 1;
            double high = 0;
            // Samples 101 times across [t, t + late] and keeps the lowest and highest clamped
            // swing the card could have drawn.
            for (int i = 0; i <= 100; ++i) {
                const double at = t + late * i / 100;
                const double swing = std::clamp(std::abs(std::sin(0.45 * at)), 0.08, 0.92);
                low = std::min(low, swing);
                high = std::max(high, swing);
            }
            const auto bars = h.drawn().all(WidgetKind::ProgressBar);
            ASSERT_EQ(bars.size(), 1u);
            EXPECT_GE(bars.front()->value, low - 1e-3) << t;
            EXPECT_LE(bars.front()->value, high + 1e-3) << t;
            // With no total, the bar's caption is the "working" text.
            EXPECT_EQ(bars.front()->text, text_for(language, "Trabajando...", "Working..."));
        }
    }
}

}  // namespace
}  // namespace zembrix::testing
