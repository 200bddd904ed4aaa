// The one entry of the page's command calls: the table of the eleven commands.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "framework/command.hpp"
#include "platform/file_dialogs.hpp"

namespace zembrix::desktop {

// What the quick commands take from the program around them.
struct CommandContext {
    platform::FileDialogs* dialogs = nullptr;
    // The process's arguments, the program's path first.
    std::function<std::vector<std::string>()> process_arguments;
};

// The running program's: the native dialogs and the process's own arguments.
CommandContext native_command_context();

// Answers a known command (quick ones before returning, long ones later from a task on
// `invoke.runtime`) and returns true; returns false for any other name, sending nothing.
// Runs on the main thread.
bool route_command(framework::Invoke& invoke, const CommandContext& context);

// route_command with the native context; the framework's handler for page commands.
bool command_router(framework::Invoke& invoke);

}  // namespace zembrix::desktop
