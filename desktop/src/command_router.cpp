// Names are matched exactly; quick commands answer on the main thread, long ones become
// runtime tasks that read their own arguments.
#include "command_router.hpp"

#include "commands/archive_ops.hpp"
#include "commands/dialogs.hpp"
#include "commands/initial_state.hpp"
#include "commands/inspect.hpp"
#include "commands/updates.hpp"
#include "core/error.hpp"
#include "core/version.hpp"
#include "framework/args.hpp"
#include "platform/process_args.hpp"

namespace zembrix::desktop {
namespace {

using framework::CommandArgs;
using framework::Invoke;

// Long commands need the runtime to spawn their task, so a call that arrives without one is passed
// to fatal instead of being dereferenced.
framework::Runtime& runtime_of(const Invoke& invoke) {
    if (!invoke.runtime) fatal("command call without a runtime");
    return *invoke.runtime;
}

// Dialog commands dereference the context's dialogs, so a null pointer goes to fatal instead.
platform::FileDialogs& dialogs_of(const CommandContext& context) {
    if (!context.dialogs) fatal("command context without dialogs");
    return *context.dialogs;
}

}  // namespace

// Pairs the platform's native dialogs with the process-argument reader. route_command takes the
// context as a parameter, so another context can be supplied in its place.
CommandContext native_command_context() {
    return {&platform::native_file_dialogs(), platform::process_arguments};
}

// Returns true once the command whose name matches `name` exactly has been answered or handed to a
// task. Returns false for an unknown name and leaves the reply untouched. Version, state and
// dialog commands resolve before returning. Pack, unpack, verify, inspect and the update commands
// only spawn tasks that settle the reply later.
bool route_command(Invoke& invoke, const CommandContext& context) {
    const std::string& name = invoke.command;
    if (name == "initial_state") {
        // A context without an argument reader gives an empty list, so make_initial_state offers
        // no archive.
        const std::vector<std::string> arguments =
            context.process_arguments ? context.process_arguments() : std::vector<std::string>{};
        invoke.reply->resolve(commands::to_json(
            commands::make_initial_state(commands::load_stored_settings(), arguments)));
    } else if (name == "app_version") {
        invoke.reply->resolve(std::string(kVersion));
    } else if (name == "pick_file") {
        // zorvOnly must read as a boolean. When read_bool fails, the reply is rejected with its
        // error and no dialog opens.
        const auto zorv_only = framework::read_bool(CommandArgs::of(invoke), "zorvOnly");
        if (!zorv_only) {
            invoke.reply->reject(zorv_only.error());
        } else {
            invoke.reply->resolve(
                commands::pick_file(dialogs_of(context), *zorv_only,
                                    commands::read_dialog_options(CommandArgs::of(invoke))));
        }
    } else if (name == "pick_folder") {
        invoke.reply->resolve(commands::pick_folder(
            dialogs_of(context), commands::read_dialog_options(CommandArgs::of(invoke))));
    } else if (name == "save_archive") {
        invoke.reply->resolve(commands::save_archive(
            dialogs_of(context), commands::read_dialog_options(CommandArgs::of(invoke))));
    } else if (name == "pack") {
        // No argument is read here. The task reads them from the moved call, so an argument error
        // reaches the page as the task's rejection.
        runtime_of(invoke).spawn_task(invoke.reply,
                                      commands::pack_task(CommandArgs::of(invoke), invoke.app));
    } else if (name == "unpack") {
        runtime_of(invoke).spawn_task(invoke.reply,
                                      commands::unpack_task(CommandArgs::of(invoke), invoke.app));
    } else if (name == "verify") {
        runtime_of(invoke).spawn_task(invoke.reply,
                                      commands::verify_task(CommandArgs::of(invoke), invoke.app));
    } else if (name == "inspect_archive") {
        runtime_of(invoke).spawn_task(invoke.reply,
                                      commands::inspect_task(CommandArgs::of(invoke)));
    } else if (name == "check_update") {
        runtime_of(invoke).spawn_task(invoke.reply, commands::check_update_task());
    } else if (name == "install_update") {
        // install_update passes a finishing step, also built from the app handle, together with
        // its task.
        runtime_of(invoke).spawn_task_then(
            invoke.reply, commands::install_update_task(CommandArgs::of(invoke), invoke.app),
            commands::install_update_finish(invoke.app));
    } else {
        return false;
    }
    return true;
}

bool command_router(Invoke& invoke) {
    // Built once, on the first routed call, and shared by every later call. A function-local
    // static also makes that first initialisation thread-safe.
    static const CommandContext context = native_command_context();
    return route_command(invoke, context);
}

}  // namespace zembrix::desktop
