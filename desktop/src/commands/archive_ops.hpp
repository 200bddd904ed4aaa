// The page's long archive operations (pack, unpack, verify) and the progress event they and
// the installer download send.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "core/progress.hpp"
#include "framework/args.hpp"
#include "framework/command.hpp"

namespace zembrix::desktop::commands {

inline constexpr const char* kProgressEvent = "operation-progress";

// {"current":…,"total":…,"message":…}, in that order.
framework::Json progress_json(const ProgressPayload& payload);

// A callback that emits every report as `operation-progress` through `app`; a failed emit is
// dropped.
ProgressCallback progress_emitter(std::shared_ptr<framework::AppHandle> app);

// The jobs: the engine's operation with the emitter, then the Spanish success text, or the
// error's outermost message.
std::expected<std::string, std::string> pack_job(std::shared_ptr<framework::AppHandle> app,
                                                 const std::string& input,
                                                 const std::string& output);
std::expected<std::string, std::string> unpack_job(std::shared_ptr<framework::AppHandle> app,
                                                   const std::string& archive,
                                                   const std::string& destination);
std::expected<std::string, std::string> verify_job(std::shared_ptr<framework::AppHandle> app,
                                                   const std::string& archive);

// The tasks' first steps: read the arguments in order ("input", "output"; "archive",
// "destination"; "archive") and give the job as blocking work, or the first argument error.
// Each holds the application's exit from its making (on the main thread, with the call) until
// its job has ended or its arguments were refused: closing the window never cuts an
// operation off.
framework::TaskStart pack_task(framework::CommandArgs call,
                               std::shared_ptr<framework::AppHandle> app);
framework::TaskStart unpack_task(framework::CommandArgs call,
                                 std::shared_ptr<framework::AppHandle> app);
framework::TaskStart verify_task(framework::CommandArgs call,
                                 std::shared_ptr<framework::AppHandle> app);

}  // namespace zembrix::desktop::commands
