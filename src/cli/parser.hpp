// Reading the command line against the definition: the help, version and usage-error texts of
// our own (CLI11 supplies the parsing, its exceptions tell which case arose).
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/command.hpp"

namespace zembrix::cli {

// The parser stopped the program: `text` goes to the standard output or error, then the
// process ends with `exit_code` (0 for help and version, 2 for usage errors).
struct ParseExit {
    std::string text;
    bool to_stderr = false;
    int exit_code = 0;
};

using ParseOutcome = std::variant<ArgMatches, ParseExit>;

// Parses `args` (the program path first) against a fresh cli_command().
ParseOutcome parse_command_line(const std::vector<std::string>& args);

// The name in usage lines: the file name of the program path (its control characters escaped)
// when it is valid UTF-8, else the command name "zembrix".
std::string program_name(const std::vector<std::string>& args);

// The help of the top-level command or of one of its subcommands.
std::string help_text(const CLI::App& top, const CLI::App& app, std::string_view program);

// "error: <problem>", the usage line of `app` and the pointer to "--help", each block separated
// by an empty line, ending with a line feed.
std::string usage_error_text(const CLI::App& top, const CLI::App& app, std::string_view program,
                             std::string_view problem);

}  // namespace zembrix::cli
