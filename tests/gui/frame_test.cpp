// The frame update: a job's reports drained and its final event applied, dropped files, the
// panels' frames, and an idle window that asks for no frames.
#include "gui/frame.hpp"
#include "gui_support.hpp"
#include "updater/installer.hpp"

namespace zembrix::testing {
namespace {

namespace event = gui::job_event;

const updater::UpdateManifest kEarlierOffer{"0.4.5", "http://127.0.0.1:9/old.exe", std::nullopt};
const updater::UpdateManifest kOffer{"0.5.0", "http://127.0.0.1:9/setup.exe", "Arreglos"};

// Builds an error whose outermost context is `message` over an inner cause, so each expected
// status shows that only the outer message reaches the status line and "inner cause" never does.
Error wrapped(const std::string& message) {
    return Error("inner cause").context(message);
}

// Each final event, once in Spanish and once in English, must end the job in the frame that reads
// it and leave the status, its error flag and the info and offer fields as its row says.
TEST(FinalEvents, AreAppliedAsTheyReport) {
    TempDir dir;
    // An installer the signature check refuses.
    const fs::path installer = dir / "Zembrix-Setup-0.5.0.exe";
    // The bytes start like a Windows program but carry no valid signature, so the launch is
    // refused; its message is kept so the "downloaded installer refused" row can expect it word
    // for word.
    write_file(installer, "MZ not really a program");
    const std::string refused = updater::launch_installer(installer).error().message();

    // Every case starts from these rows and "old summary", so a check can tell kept info from
    // replaced or cleared info.
    const std::vector<gui::InfoEntry> old_entries = {{"old.txt", 1, std::string(64, '0')}};
    const std::vector<gui::InfoEntry> new_entries = {{"a.txt", 5, std::string(64, 'a')},
                                                     {"b/c.txt", 0, std::string(64, 'c')}};
    struct Case {
        std::string name;
        std::function<gui::JobEvent()> event;
        // The error flag set before the event; the silent update rows rely on it, since a silent
        // outcome carries the flag over unchanged.
        bool error_before;
        std::string spanish, english;  // the status afterwards
        bool error_after;
        std::function<void(const gui::GuiApp&)> check = {};
    };
    // A finished job, even a failed one, must not touch the archive info shown from earlier.
    const auto info_kept = [&](const gui::GuiApp& app) {
        EXPECT_EQ(app.info_text, "old summary");
        EXPECT_EQ(app.info_entries, old_entries);
    };
    // Holds the offer made before the event, for outcomes that must neither replace nor drop it.
    const auto offer_kept = [](const gui::GuiApp& app) {
        EXPECT_EQ(app.pending_update, kEarlierOffer);
    };
    const auto offered = [](const gui::GuiApp& app) { EXPECT_EQ(app.pending_update, kOffer); };
    // Job results in `Finished` and error messages pass through the same in both languages; only
    // the texts the window composes itself, such as "info loaded" and the update texts, change
    // with the language.
    const std::vector<Case> cases = {
        {"finished", [] { return event::Finished{std::string("Creado: /tmp/a.zorv")}; }, true,
         "Creado: /tmp/a.zorv", "Creado: /tmp/a.zorv", false, offer_kept},
        {"finished with an error",
         [] { return event::Finished{std::unexpected(wrapped("No se pudo comprimir: boom"))}; },
         false, "No se pudo comprimir: boom", "No se pudo comprimir: boom", true, info_kept},
        {"info loaded",
         [&] {
             // Replaces the summary and the rows together.
             return event::InfoLoaded{gui::ArchiveInfo{"new summary", new_entries}};
         },
         true, "Información cargada.", "Archive info loaded.", false,
         [&](const gui::GuiApp& app) {
             EXPECT_EQ(app.info_text, "new summary");
             EXPECT_EQ(app.info_entries, new_entries);
         }},
        // A failed reading clears the rows: they were another archive's.
        {"info failed",
         [] { return event::InfoLoaded{std::unexpected(wrapped("Info failed: x"))}; }, false,
         "Info failed: x", "Info failed: x", true,
         [](const gui::GuiApp& app) {
             EXPECT_EQ(app.info_text, "");
             EXPECT_TRUE(app.info_entries.empty());
         }},
        {"silent check found an update",
         [] {
             // The second field marks the check as silent; silent or not, a found update is
             // offered and announced the same way.
             return event::UpdateChecked{std::optional(kOffer), true};
         },
         true, "Actualizacion disponible: 0.5.0", "Update available: 0.5.0", false, offered},
        {"check found an update",
         [] {
             return event::UpdateChecked{std::optional(kOffer), false};
         },
         true, "Actualizacion disponible: 0.5.0", "Update available: 0.5.0", false, offered},
        {"silent check found nothing",
         [] {
             // A silent check that finds nothing empties the status and keeps the error flag as it
             // was: true stays true here, false stays false in the next row.
             return event::UpdateChecked{std::optional<updater::UpdateManifest>(), true};
         },
         true, "", "", true, offer_kept},
        {"silent check found nothing, no error before",
         [] {
             return event::UpdateChecked{std::optional<updater::UpdateManifest>(), true};
         },
         false, "", "", false},
        {"check found nothing",
         [] {
             // Only a check the user asked for reports "up to date", and it clears the error flag.
             return event::UpdateChecked{std::optional<updater::UpdateManifest>(), false};
         },
         true, "Zembrix esta actualizado (version 0.4.0).",
         "Zembrix is up to date (version 0.4.0).", false, offer_kept},
        {"silent check failed",
         [] {
             // A silent failure is handled like finding nothing: no message, flag unchanged.
             return event::UpdateChecked{std::unexpected(wrapped("no network")), true};
         },
         true, "", "", true},
        {"silent check failed, no error before",
         [] {
             return event::UpdateChecked{std::unexpected(wrapped("no network")), true};
         },
         false, "", "", false},
        {"check failed",
         [] {
             // An asked-for check that fails reports the outermost message through the update
             // failure text and sets the error flag.
             return event::UpdateChecked{std::unexpected(wrapped("no network")), false};
         },
         false, "No se pudo actualizar: no network", "Update failed: no network", true, offer_kept},
        {"download failed",
         [] { return event::UpdateDownloaded{std::unexpected(wrapped("failed to download x"))}; },
         false, "No se pudo actualizar: failed to download x",
         "Update failed: failed to download x", true},
        {"downloaded installer refused", [&] { return event::UpdateDownloaded{installer}; }, false,
         "No se pudo actualizar: " + refused, "Update failed: " + refused, true},
    };
    Harness h;
    for (const Case& c : cases) {
        for (const Language language : {kSpanish, kEnglish}) {
            SCOPED_TRACE(c.name + (language == kEnglish ? " in English" : " in Spanish"));
            h.app = gui::GuiApp{};
            h.app.language = language;
            h.app.status = "antes";
            h.app.status_is_error = c.error_before;
            h.app.info_text = "old summary";
            h.app.info_entries = old_entries;
            h.app.pending_update = kEarlierOffer;
            // Attaches a running job to the app; sending succeeds while that job's channel is
            // open.
            const gui::JobSender sender = install_job(h.app);
            ASSERT_TRUE(sender.send(c.event()));
            // A single frame drains the channel and applies the final event.
            h.frame();
            EXPECT_FALSE(h.app.job);
            EXPECT_EQ(h.app.status, language == kEnglish ? c.english : c.spanish);
            EXPECT_EQ(h.app.status_is_error, c.error_after);
            if (c.check) c.check(h.app);
            // None of these outcomes asks the window to close, not even the one that reaches the
            // installer.
            EXPECT_FALSE(h.ctx.close_requested());
        }
    }
}

// When the installer is refused, the window stays open, the error names the installer's path and
// the file on disk keeps its bytes.
TEST(FinalEvents, ARefusedInstallerLeavesTheWindowOpenAndTheFileInPlace) {
    TempDir dir;
    const fs::path installer = dir / "Zembrix-Setup-0.5.0.exe";
    write_file(installer, "MZ not really a program");
    Harness h;
    const gui::JobSender sender = install_job(h.app, "Descargando actualizacion...");
    sender.send(event::UpdateDownloaded{installer});
    h.frames(3);
    EXPECT_TRUE(h.app.status.starts_with("No se pudo actualizar: ")) << h.app.status;
    EXPECT_NE(h.app.status.find(installer.string()), std::string::npos) << h.app.status;
    EXPECT_TRUE(h.app.status_is_error);
    EXPECT_FALSE(h.ctx.close_requested());
    // No offer is left pending after the failed launch.
    EXPECT_FALSE(h.app.pending_update);
    EXPECT_EQ(read_file(installer), "MZ not really a program");
}

// Progress reports replace the job's counters and message with the latest one read; the status
// line is left alone.
TEST(Drain, CopiesEachReportIntoTheRunningJob) {
    Harness h;
    h.app.status = "Trabajando...";
    const gui::JobSender sender = install_job(h.app, "Comprimiendo...");
    sender.send(event::Progress{{1, 4, "Packing a"}});
    sender.send(event::Progress{{2, 4, "Packed a"}});
    h.frame();
    ASSERT_TRUE(h.app.job);
    EXPECT_EQ(h.app.job->message, "Packed a");
    EXPECT_EQ(h.app.job->current, 2u);
    EXPECT_EQ(h.app.job->total, 4u);
    EXPECT_EQ(h.app.job->title, "Comprimiendo...");
    EXPECT_EQ(h.app.status, "Trabajando...");
    // The card shows what was copied in the same frame.
    EXPECT_NE(h.find(WidgetKind::Label, "Packed a"), nullptr);
    // 2 of 4 is drawn as 50% on the card's bar.
    ASSERT_NE(h.find(WidgetKind::ProgressBar, "50%"), nullptr);

    // Nothing new: the job stays as it was.
    h.frame();
    EXPECT_EQ(h.app.job->message, "Packed a");
    EXPECT_EQ(h.app.job->current, 2u);
}

// Five hundred reports and then the result are all read in one frame, and the result still ends
// the job.
TEST(Drain, ReadsEverythingPendingInOneFrameAndEndsTheJobFirst) {
    Harness h;
    const gui::JobSender sender = install_job(h.app);
    h.frame();
    EXPECT_NE(h.find(WidgetKind::Frame, "job-card"), nullptr);
    for (std::uint64_t i = 0; i < 500; ++i) sender.send(event::Progress{{i, 500, "step"}});
    sender.send(event::Finished{std::string("listo")});
    h.frame();
    EXPECT_FALSE(h.app.job);
    EXPECT_EQ(h.app.status, "listo");
    // The frame that applied the result already draws no job card.
    EXPECT_EQ(h.find(WidgetKind::Frame, "job-card"), nullptr);
    // The job's channel is gone with it: a late send fails.
    EXPECT_FALSE(sender.send(event::Progress{{1, 1, "late"}}));
}

// The sender is dropped without a final event: the job keeps its last report and stays on screen,
// frame after frame.
TEST(Drain, AJobWhoseWorkerEndedSilentlyStaysShown) {
    Harness h;
    std::optional<gui::JobSender> sender = install_job(h.app);
    sender->send(event::Progress{{1, 3, "half"}});
    sender.reset();
    h.frames(3);
    ASSERT_TRUE(h.app.job);
    EXPECT_EQ(h.app.job->message, "half");
    EXPECT_NE(h.find(WidgetKind::Frame, "job-card"), nullptr);
}

// A single file that is not an archive goes to Compress, and its output path swaps the extension:
// report.pdf gives report.zorv.
TEST(DroppedFiles, OnePathIsRouted) {
    TempDir dir;
    write_file(dir / "report.pdf", "pdf");
    Harness h;
    h.ctx.add_dropped_files({dir / "report.pdf"});
    h.frame();
    EXPECT_EQ(h.app.home_section, gui::HomeSection::Compress);
    EXPECT_EQ(h.app.compress_input, (dir / "report.pdf").string());
    EXPECT_EQ(h.app.compress_output, (dir / "report.zorv").string());
    EXPECT_EQ(h.app.status, "Listo para comprimir: " + (dir / "report.pdf").string());
    // Taken once.
    h.app.status = "after";
    // Dropped files are consumed by the frame that reads them, so the next frame leaves the status
    // as it was.
    h.frame();
    EXPECT_EQ(h.app.status, "after");
}

// Two drops before one frame make three paths; only the first is routed, the .zorv second is not
// taken for Extract, and the status explains this without flagging an error.
TEST(DroppedFiles, SeveralPathsRouteTheFirstAndSaySo) {
    for (const Language language : {kSpanish, kEnglish}) {
        TempDir dir;
        write_file(dir / "first.txt", "1");
        write_file(dir / "second.zorv", "2");
        write_file(dir / "third.txt", "3");
        Harness h;
        h.app.language = language;
        h.app.status_is_error = true;
        h.ctx.add_dropped_files({dir / "first.txt", dir / "second.zorv"});
        h.ctx.add_dropped_files({dir / "third.txt"});
        h.frame();
        EXPECT_EQ(h.app.home_section, gui::HomeSection::Compress);
        EXPECT_EQ(h.app.compress_input, (dir / "first.txt").string());
        EXPECT_EQ(h.app.compress_output, (dir / "first.zorv").string());
        EXPECT_EQ(h.app.extract_archive, "");
        EXPECT_EQ(h.app.status,
                  text_for(language,
                           "Por ahora el modo arrastrar y soltar usa el primer elemento soltado.",
                           "Drag and drop currently uses the first dropped item."));
        EXPECT_FALSE(h.app.status_is_error);
    }
}

// An archive dropped while a job runs still switches to Home and Extract, and the running job is
// left as it was.
TEST(DroppedFiles, AreTakenWhileAJobRuns) {
    TempDir dir;
    write_file(dir / "backup.zorv", "z");
    Harness h;
    h.app.page = gui::Page::Settings;
    const gui::JobSender sender = install_job(h.app, "Comprimiendo...");
    h.ctx.add_dropped_files({dir / "backup.zorv"});
    h.frame();
    EXPECT_EQ(h.app.page, gui::Page::Home);
    EXPECT_EQ(h.app.home_section, gui::HomeSection::Extract);
    EXPECT_EQ(h.app.extract_archive, (dir / "backup.zorv").string());
    ASSERT_TRUE(h.app.job);
    EXPECT_EQ(h.app.job->title, "Comprimiendo...");
}

// The top margin is 12 from 900 wide and 6 below; the central margin is 28 from 620 and 12 below.
// A width of 899, for example, gives 6 and 28.
TEST(Panels, FramesFollowTheWidthAndThePalette) {
    struct Case {
        float width;
        gui::Theme theme;
        bool dark;
        gui::ui::Margin top, central;
    };
    // The Automatic row is expected to draw the dark palette in this harness.
    const std::vector<Case> cases = {
        {980, gui::Theme::Light, false, {12, 12, 10, 10}, {28, 28, 0, 0}},
        {900, gui::Theme::Dark, true, {12, 12, 10, 10}, {28, 28, 0, 0}},
        {899, gui::Theme::Light, false, {6, 6, 10, 10}, {28, 28, 0, 0}},
        {620, gui::Theme::Dark, true, {6, 6, 10, 10}, {28, 28, 0, 0}},
        {619, gui::Theme::Light, false, {6, 6, 10, 10}, {12, 12, 0, 0}},
        {480, gui::Theme::Automatic, true, {6, 6, 10, 10}, {12, 12, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("width " + std::to_string(c.width) + (c.dark ? " dark" : " light"));
        Harness h(ImVec2(c.width, 700));
        h.app.theme = c.theme;
        // The first frame is already drawn in the chosen palette.
        h.frame();
        const auto* top = h.find(WidgetKind::Frame, "top-panel");
        const auto* bottom = h.find(WidgetKind::Frame, "bottom-panel");
        const auto* central = h.find(WidgetKind::Frame, "central-panel");
        ASSERT_TRUE(top && bottom && central);
        // Top and central panels share the deep fill; only the bottom panel is lighter and
        // outlined.
        const Color deep = c.dark ? Color::rgb(22, 24, 29) : Color::rgb(247, 242, 236);
        EXPECT_EQ(top->fill, deep);
        EXPECT_FALSE(top->stroke.visible());
        EXPECT_EQ(top->margin, c.top);
        EXPECT_EQ(bottom->fill, c.dark ? Color::rgb(31, 34, 40) : Color::rgb(255, 251, 247));
        EXPECT_EQ(bottom->stroke, (gui::ui::Stroke{1, c.dark ? Color::rgb(67, 72, 82)
                                                             : Color::rgb(216, 202, 190)}));
        EXPECT_EQ(bottom->margin, (gui::ui::Margin{18, 18, 9, 9}));
        EXPECT_EQ(central->fill, deep);
        EXPECT_FALSE(central->stroke.visible());
        EXPECT_EQ(central->margin, c.central);
        // Every panel spans the full width with square corners and no visible shadow.
        for (const auto* panel : {top, bottom, central}) {
            EXPECT_EQ(panel->rounding, 0);
            EXPECT_EQ(panel->shadow.color.a, 0);
            EXPECT_EQ(panel->rect.GetWidth(), c.width);
        }
        // Top, bottom and central share the window's height.
        EXPECT_EQ(top->rect.Min.y, 0);
        EXPECT_EQ(bottom->rect.Max.y, 700);
        EXPECT_EQ(central->rect.Min.y, top->rect.Max.y);
        EXPECT_EQ(central->rect.Max.y, bottom->rect.Min.y);
    }
}

// A window with nothing moving stops requesting repaints, so it draws only when something happens.
TEST(Frames, AnIdleWindowAsksForNoMoreFrames) {
    Harness h;
    h.frames(5);
    EXPECT_FALSE(h.ctx.repaint_requested());
    // A pending offer shows its dialog without animating anything either.
    h.app.pending_update = kOffer;
    h.frames(5);
    ASSERT_NE(h.find(WidgetKind::Button, "Mas tarde"), nullptr);
    EXPECT_FALSE(h.ctx.repaint_requested());
    // A job keeps the window drawing until it ends.
    const gui::JobSender sender = install_job(h.app);
    h.frame();
    EXPECT_TRUE(h.ctx.repaint_requested());
    sender.send(event::Finished{std::string("listo")});
    h.frames(5);
    EXPECT_FALSE(h.ctx.repaint_requested());
}

// The up-to-date text names version 0.4.0, and the failure text keeps only the outermost context,
// leaving out "connection refused".
TEST(UpdateTexts, NameTheVersionAndTheOutermostMessage) {
    EXPECT_EQ(gui::up_to_date_text(kSpanish), "Zembrix esta actualizado (version 0.4.0).");
    EXPECT_EQ(gui::up_to_date_text(kEnglish), "Zembrix is up to date (version 0.4.0).");
    const Error error = Error("connection refused").context("failed to fetch update manifest");
    EXPECT_EQ(gui::update_failed_text(kSpanish, error),
              "No se pudo actualizar: failed to fetch update manifest");
    EXPECT_EQ(gui::update_failed_text(kEnglish, error),
              "Update failed: failed to fetch update manifest");
}

}  // namespace
}  // namespace zembrix::testing
