// The native window's state and the records every part of it shares: what is shown, the one
// running background job, and the events a job's worker sends to the window.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/progress.hpp"
#include "gui/channel.hpp"
#include "gui/settings.hpp"
#include "gui/ui/context.hpp"
#include "updater/manifest.hpp"

namespace zembrix::gui {

enum class Page : std::uint8_t { Home = 0, Settings = 1, Updates = 2, Account = 3 };
enum class HomeSection : std::uint8_t { Compress = 0, Extract = 1, ArchiveTools = 2 };
enum class InputKind : std::uint8_t { File = 0, Folder = 1 };

// One stored file as the Archive Tools table shows it.
struct InfoEntry {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits

    friend bool operator==(const InfoEntry&, const InfoEntry&) = default;
};

using ArchiveInfo = std::pair<std::string, std::vector<InfoEntry>>;  // summary text, rows

// What a worker reports. A job's channel carries any number of Progress events, then exactly
// one of the four final events.
namespace job_event {
struct Finished {
    Result<std::string> result;  // the status text
};
struct InfoLoaded {
    Result<ArchiveInfo> result;
};
struct UpdateChecked {
    Result<std::optional<updater::UpdateManifest>> result;  // absent: no newer version
    bool silent = false;
};
struct UpdateDownloaded {
    Result<std::filesystem::path> result;  // the installer
};
struct Progress {
    ProgressPayload payload;
};
}  // namespace job_event

using JobEvent = std::variant<job_event::Finished, job_event::InfoLoaded, job_event::UpdateChecked,
                              job_event::UpdateDownloaded, job_event::Progress>;
using JobSender = Sender<JobEvent>;

// The running background job.
struct Job {
    Receiver<JobEvent> events;
    std::string title;
    std::string message;
    std::chrono::steady_clock::time_point started;
    std::uint64_t current = 0;
    std::uint64_t total = 0;  // 0: unknown
    // The silent start-up update check: any job the user starts takes its place at once, so a
    // server that never answers holds nobody's work.
    bool yields = false;
};

// The window's whole state, touched only on the main thread. Workers reach it only through
// their job's channel.
struct GuiApp {
    std::optional<ui::TextureHandle> logo;
    std::optional<Job> job;
    std::string search_query;
    std::string compress_input;
    std::string compress_output;
    std::string extract_archive;
    std::string extract_destination;
    std::string tools_archive;
    std::string info_text;
    std::vector<InfoEntry> info_entries;
    std::string status;  // empty: ready
    bool status_is_error = false;
    std::optional<updater::UpdateManifest> pending_update;
    Language language = Language::SpanishLatam;
    Theme theme = Theme::Automatic;
    bool search_open = false;
    InputKind compress_input_kind = InputKind::File;
    std::uint8_t applied_visuals = 2;  // 0 light, 1 dark, 2 none yet
    HomeSection home_section = HomeSection::Compress;
    Page page = Page::Home;

    // Wakes the window when a job reports (set from the toolkit context).
    std::function<void()> waker;

    // The start-up of the window: fonts, settings (loaded, then written back), the logo, the
    // theme, the start path routed, and the silent update check started.
    static std::unique_ptr<GuiApp> create(ui::Context& ctx,
                                          std::optional<std::filesystem::path> start_path);

    // One frame: theme, job events, dropped files, the three panels, the update dialog.
    void on_frame(ui::Context& ctx);

    // Whether a job holds the slot: none runs, or only the silent check, which gives way.
    bool job_slot_free() const { return !job || job->yields; }

    // Light or dark for drawing: anything but 0 counts as dark.
    bool dark() const { return applied_visuals != 0; }
};

// The Spanish or English text of a pair, by the language.
inline const char* tr(Language language, const char* spanish, const char* english) {
    return language == Language::English ? english : spanish;
}

}  // namespace zembrix::gui
