// Each task reads its arguments on an async worker and moves the whole engine operation onto
// the blocking pool; the page sees only the success text or the outermost error message.
#include "commands/archive_ops.hpp"

#include "archive/pack.hpp"
#include "archive/verify.hpp"
#include "core/utf8.hpp"
#include "extraction/unpack.hpp"

namespace zembrix::desktop::commands {
namespace {

using framework::BlockingWork;
using framework::Json;

// Turns an engine result into the page's outcome: the given success text, or the error's outermost
// message made valid UTF-8 so the page can show it.
std::expected<std::string, std::string> outcome(const Result<>& result, std::string success) {
    if (!result) return std::unexpected(utf8_lossy(result.error().message()));
    return success;
}

// Adapts a text job to the blocking-work signature. A success text becomes a JSON string, and an
// error text passes through unchanged.
BlockingWork as_work(std::function<std::expected<std::string, std::string>()> job) {
    return [job = std::move(job)]() -> std::expected<Json, std::string> {
        auto text = job();
        if (!text) return std::unexpected(std::move(text.error()));
        return Json(std::move(*text));
    };
}

}  // namespace

// The message is made valid UTF-8 because a JSON string must be. The counters go out as numbers.
Json progress_json(const ProgressPayload& payload) {
    Json json = Json::object();
    json["current"] = payload.current;
    json["total"] = payload.total;
    json["message"] = utf8_lossy(payload.message);
    return json;
}

// The callback owns a shared handle, so the app handle stays reachable for as long as the engine
// keeps the callback.
ProgressCallback progress_emitter(std::shared_ptr<framework::AppHandle> app) {
    return [app = std::move(app)](ProgressPayload payload) {
        try {
            app->emit(kProgressEvent, progress_json(payload));
        } catch (...) {
            // A report that cannot be delivered is dropped; the operation goes on.
        }
    };
}

std::expected<std::string, std::string> pack_job(std::shared_ptr<framework::AppHandle> app,
                                                 const std::string& input,
                                                 const std::string& output) {
    // The success text names the output path exactly as given: output "C:/a.zorv" gives "Creado:
    // C:/a.zorv".
    return outcome(archive::pack_with_events(input, output, progress_emitter(std::move(app))),
                   "Creado: " + output);
}

std::expected<std::string, std::string> unpack_job(std::shared_ptr<framework::AppHandle> app,
                                                   const std::string& archive,
                                                   const std::string& destination) {
    return outcome(
        extraction::unpack_with_events(archive, destination, progress_emitter(std::move(app))),
        "Extraído en: " + destination);
}

std::expected<std::string, std::string> verify_job(std::shared_ptr<framework::AppHandle> app,
                                                   const std::string& archive) {
    return outcome(archive::verify_with_events(archive, progress_emitter(std::move(app))),
                   "Verificación correcta.");
}

framework::TaskStart pack_task(framework::CommandArgs call,
                               std::shared_ptr<framework::AppHandle> app) {
    // The hold is taken now, on the calling thread, before the task is queued. Taking it inside
    // the task would leave a gap in which the application could exit before the task starts.
    framework::ExitHold hold = app->hold_exit();
    return [call = std::move(call), hold = std::move(hold),
            app = std::move(app)]() -> std::expected<BlockingWork, std::string> {
        // Arguments are read in order and the first failure is returned. The hold goes away with
        // this closure once it is dropped, which releases exit.
        auto input = framework::read_string(call, "input");
        if (!input) return std::unexpected(std::move(input.error()));
        auto output = framework::read_string(call, "output");
        if (!output) return std::unexpected(std::move(output.error()));
        // The job captures its own hold alongside app, so exit stays held while the blocking work
        // exists, even after this start closure is gone.
        return as_work([app, hold, input = std::move(*input), output = std::move(*output)] {
            return pack_job(app, input, output);
        });
    };
}

framework::TaskStart unpack_task(framework::CommandArgs call,
                                 std::shared_ptr<framework::AppHandle> app) {
    framework::ExitHold hold = app->hold_exit();
    return [call = std::move(call), hold = std::move(hold),
            app = std::move(app)]() -> std::expected<BlockingWork, std::string> {
        auto archive = framework::read_string(call, "archive");
        if (!archive) return std::unexpected(std::move(archive.error()));
        auto destination = framework::read_string(call, "destination");
        if (!destination) return std::unexpected(std::move(destination.error()));
        // Same shape as pack: archive, then destination. The first one that fails to read refuses
        // the task.
        return as_work(
            [app, hold, archive = std::move(*archive), destination = std::move(*destination)] {
                return unpack_job(app, archive, destination);
            });
    };
}

framework::TaskStart verify_task(framework::CommandArgs call,
                                 std::shared_ptr<framework::AppHandle> app) {
    framework::ExitHold hold = app->hold_exit();
    return [call = std::move(call), hold = std::move(hold),
            app = std::move(app)]() -> std::expected<BlockingWork, std::string> {
        // Verify needs only the archive, and its success text names no path.
        auto archive = framework::read_string(call, "archive");
        if (!archive) return std::unexpected(std::move(archive.error()));
        return as_work(
            [app, hold, archive = std::move(*archive)] { return verify_job(app, archive); });
    };
}

}  // namespace zembrix::desktop::commands
