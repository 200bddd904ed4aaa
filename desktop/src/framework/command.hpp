// What a command call looks like to the program: the call, its reply channel, the
// application handle, and the asynchronous runtime that long commands run on.
//
// Threads: the command handler is called on the main thread. Reply, AppHandle and Runtime
// may be used from any thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace zembrix::desktop::framework {

using Json = nlohmann::ordered_json;

// One call's reply channel. The first answer is delivered; later ones are ignored.
class Reply {
  public:
    virtual ~Reply() = default;
    virtual void resolve(Json value) = 0;
    virtual void reject(std::string error) = 0;
};

// While one lives, the process outlives its window (AppHandle::hold_exit).
using ExitHold = std::shared_ptr<const void>;

// The running application as commands see it.
class AppHandle {
  public:
    virtual ~AppHandle() = default;
    // Sends `payload` to the page as event `event`; in order; dropped when the page is gone.
    virtual void emit(const std::string& event, const Json& payload) = 0;
    // Ends the event loop, and the process with `code` once no exit hold is left.
    virtual void request_exit(int code) = 0;
    // Work that must not be cut off holds this until it has ended: when the event loop ends
    // (the window closed, or an exit was asked for), the window goes at once and the process
    // waits for every hold to be dropped before it exits.
    virtual ExitHold hold_exit() = 0;
};

// Work for the blocking pool: a JSON result, or the error text sent to the page.
using BlockingWork = std::function<std::expected<Json, std::string>()>;
// A task's first step, run on an async worker: reads the arguments and returns the blocking
// work, or the argument error text.
using TaskStart = std::function<std::expected<BlockingWork, std::string>()>;
// A task's last step, run on an async worker after its blocking work gave a value: turns that
// value into the reply's value, or gives the error text.
using TaskFinish = std::function<std::expected<Json, std::string>(Json)>;

// A few async workers plus a blocking pool. A task's start runs on an async worker, its work
// on the blocking pool, and the reply is sent as a continuation: no worker waits. A start or
// work that throws rejects with "task <id> panicked with message <debug-quoted text>" (or
// "task <id> panicked" when there is no message); a task dropped by shutdown rejects with
// "task <id> was cancelled".
class Runtime {
  public:
    virtual ~Runtime() = default;
    virtual void spawn_task(std::shared_ptr<Reply> reply, TaskStart start) = 0;
    // As spawn_task, with `finish` applied to the work's value before the reply is sent. A
    // finish that throws rejects as a start or work that throws does.
    virtual void spawn_task_then(std::shared_ptr<Reply> reply, TaskStart start,
                                 TaskFinish finish) = 0;
};

// One command call of the page. `args` is empty when the call carried a raw byte body.
struct Invoke {
    std::string command;
    std::optional<Json> args;
    std::shared_ptr<Reply> reply;
    std::shared_ptr<AppHandle> app;
    Runtime* runtime = nullptr;
};

// Returns false for a name it does not know; the caller then rejects the call with
// "Command <name> not found".
using CommandHandler = std::function<bool(Invoke&)>;

// Event names of the native drag and drop, sent to the page by the framework:
// "drag-hover" with {"hovering": true|false} while files hover over the window or leave it,
// "drag-drop" with {"paths": ["/full/path", ...]} when files are dropped.
inline constexpr const char* kDragHoverEvent = "drag-hover";
inline constexpr const char* kDragDropEvent = "drag-drop";

}  // namespace zembrix::desktop::framework
