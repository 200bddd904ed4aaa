// The updater does the checking, downloading and launching; these commands add the page's
// record, the progress events and the exit that lets the installer replace the program.
#include "commands/updates.hpp"

#include "commands/archive_ops.hpp"
#include "core/utf8.hpp"
#include "updater/installer.hpp"
#include "updater/update_check.hpp"

namespace zembrix::desktop::commands {

using framework::BlockingWork;
using framework::Json;

std::expected<std::optional<UpdateInfo>, std::string> check_update_job() {
    auto offer = updater::check_for_update();
    if (!offer) return std::unexpected(utf8_lossy(offer.error().message()));
    if (!*offer) return std::optional<UpdateInfo>();
    updater::UpdateManifest& manifest = **offer;
    return UpdateInfo{std::move(manifest.version), std::move(manifest.installer_url),
                      std::move(manifest.notes)};
}

std::expected<void, std::string> install_update_job(std::shared_ptr<framework::AppHandle> app,
                                                    const UpdateInfo& info) {
    // The manifest is rebuilt from the record the page sent back, so the download uses whatever
    // version, URL and notes the page passes in "update"; the fields are copied, not moved,
    // because info is const.
    const updater::UpdateManifest manifest{info.version, info.installer_url, info.notes};
    // emit is made once and captured by reference below, so it must outlive every progress call
    // the download makes; it lives until this function returns.
    const ProgressCallback emit = progress_emitter(std::move(app));
    auto installer =
        updater::download_installer(manifest, [&emit](std::uint64_t received, std::uint64_t total) {
            // Each report becomes one progress event with the fixed label and the raw byte counts;
            // for example, 512 of 2048 bytes gives received 512, total 2048.
            emit(ProgressPayload{received, total, kDownloadingUpdate});
        });
    // A failed download returns here, so the installer is launched only after a download that
    // succeeded.
    if (!installer) return std::unexpected(utf8_lossy(installer.error().message()));
    if (auto launched = updater::launch_installer(*installer); !launched)
        return std::unexpected(utf8_lossy(launched.error().message()));
    // Success carries no value: the exit that lets the installer replace the program comes later,
    // from install_update_finish.
    return {};
}

framework::TaskStart check_update_task() {
    // The outer closure runs when the task starts and has nothing to read, so it always succeeds;
    // the inner closure is the blocking work.
    return []() -> std::expected<BlockingWork, std::string> {
        return []() -> std::expected<Json, std::string> {
            auto offer = check_update_job();
            if (!offer) return std::unexpected(std::move(offer.error()));
            // With no newer version on offer, the reply is JSON null rather than an error.
            if (!*offer) return Json(nullptr);
            return to_json(**offer);
        };
    };
}

framework::TaskStart install_update_task(framework::CommandArgs call,
                                         std::shared_ptr<framework::AppHandle> app) {
    return [call = std::move(call),
            app = std::move(app)]() -> std::expected<BlockingWork, std::string> {
        // The "update" argument is read and converted in the start stage, so a malformed record is
        // rejected before any blocking work exists.
        auto info = framework::read_arg<UpdateInfo>(call, "update", update_info_from_json);
        if (!info) return std::unexpected(std::move(info.error()));
        // The work closure keeps its own copy of the app handle and owns the converted record, so
        // it does not depend on the start closure staying alive.
        return [app, info = std::move(*info)]() -> std::expected<Json, std::string> {
            if (auto installed = install_update_job(app, info); !installed)
                return std::unexpected(std::move(installed.error()));
            return Json(nullptr);
        };
    };
}

framework::TaskFinish install_update_finish(std::shared_ptr<framework::AppHandle> app) {
    // The work's null result is ignored; this runs only after the install job succeeded, so a
    // failed download or launch never makes the application exit.
    return [app = std::move(app)](Json) -> std::expected<Json, std::string> {
        app->request_exit(0);
        return Json(nullptr);
    };
}

}  // namespace zembrix::desktop::commands
