// From the parsed command line to one console runner, and from argv to the exit code.
#pragma once

#include <string>
#include <vector>

#include "cli/command.hpp"
#include "core/error.hpp"

namespace zembrix::cli {

// Runs the runner of the chosen subcommand and returns its result.
Result<> dispatch(const Cli& cli);

// The whole program for `args` (the program path first): the window road when the path is
// the only argument, else parse, convert, dispatch. Prints help, version, usage errors and
// failures; returns the exit code (0, 1 or 2).
int run_main(const std::vector<std::string>& args);

}  // namespace zembrix::cli
