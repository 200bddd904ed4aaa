// The page's update commands: ask whether a newer version is offered, and install an offer.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "commands/update_info.hpp"
#include "framework/args.hpp"
#include "framework/command.hpp"

namespace zembrix::desktop::commands {

inline constexpr const char* kDownloadingUpdate = "Downloading update...";

// The updater's check: the newer offer, nothing when none is newer, or the error's message.
std::expected<std::optional<UpdateInfo>, std::string> check_update_job();

// Downloads the offer's installer with `operation-progress` events ("Downloading update...",
// bytes so far of the announced total) and starts it once its signature verifies; the error's
// message when a step fails.
std::expected<void, std::string> install_update_job(std::shared_ptr<framework::AppHandle> app,
                                                    const UpdateInfo& info);

// check_update's task: the job on the blocking pool; the reply is the offer or null.
framework::TaskStart check_update_task();

// install_update's task: reads "update", runs the job on the blocking pool.
framework::TaskStart install_update_task(framework::CommandArgs call,
                                         std::shared_ptr<framework::AppHandle> app);
// Its last step, after the job succeeded: asks the application to exit with code 0 and gives
// the null reply.
framework::TaskFinish install_update_finish(std::shared_ptr<framework::AppHandle> app);

}  // namespace zembrix::desktop::commands
