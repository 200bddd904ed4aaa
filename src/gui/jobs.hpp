// Background jobs: everything that may take long runs on a worker thread of its own, one job
// at a time, reporting to the window only through the job's channel.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "gui/state.hpp"
#include "gui/ui/ui.hpp"
#include "updater/manifest.hpp"

namespace zembrix::gui {

// A worker body: runs on its own thread with the progress sender and the final-event sender.
using Worker = std::function<void(JobSender progress, JobSender final)>;

// Starts `worker` on a detached thread with a new channel, sets the status to "Working...",
// and installs the job; does nothing while a job runs, except the silent update check, which
// is given up (its thread runs out by itself, its result dropped) for the new job. A job that
// `yields` gives its slot up in the same way.
void start_job(GuiApp& app, std::string title, Worker worker, bool yields = false);

// The update check as a job titled "Checking for updates..." in the window's language; `silent`
// checks report only an offer and give their slot to any job started while they run.
void start_update_check(GuiApp& app, bool silent);

// The six workers, each owning copies of its inputs.
Worker compress_worker(std::string input, std::string output, Language language);
Worker extract_worker(std::string archive, std::string destination, Language language);
Worker verify_worker(std::string archive, Language language);
Worker info_worker(std::string archive, Language language);
Worker update_check_worker(bool silent);
Worker download_worker(updater::UpdateManifest manifest, Language language);

// Returns once no compress, extract or verify runs any more: the process waits for them
// when the window has closed, so that what they write is whole and their summary line is
// printed. An update check or a download is not waited for.
void wait_for_archive_operations();

// The summary text and rows of an archive's information, in `language`; the reader's error
// unchanged on failure.
Result<ArchiveInfo> build_archive_info(const std::string& archive, Language language);

// The job card: title, last message and a progress bar; nothing while no job runs. Keeps the
// window redrawing while it shows.
void show_job_progress(GuiApp& app, ui::Ui& ui, ui::Context& ctx);

// The card's bar: the fraction and its text for the job as it stands at `now_seconds` since
// the job started (an unknown total swings between 8 % and 92 %).
std::pair<float, std::string> job_fraction(const Job& job, double seconds_since_start,
                                           Language language);

}  // namespace zembrix::gui
