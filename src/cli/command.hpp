// The command line of zembrix_cli: its definition for the parser, and the parsed record.
#pragma once

#include <CLI/CLI.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/error.hpp"

namespace zembrix::cli {

struct Pack {
    std::filesystem::path input;
    std::filesystem::path output;
};
struct Unpack {
    std::filesystem::path archive;
    std::filesystem::path destination;
};
struct Info {
    std::filesystem::path archive;
};
struct Verify {
    std::filesystem::path archive;
};

// One alternative per subcommand, in definition order.
using CliCommand = std::variant<Pack, Unpack, Info, Verify>;

struct Cli {
    CliCommand command;
};

// The command definition: the parser's App together with the settings it has no slot for.
struct CommandDefinition {
    std::unique_ptr<CLI::App> app;
    std::string name;
    std::string version;
    std::string author;  // kept in the definition; the help does not show it
    bool show_help_when_empty = false;

    // "zembrix 0.4.0": what the version option prints (without the line feed).
    std::string version_line() const { return name + " " + version; }
};

// The definition, built fresh on each call: top-level settings, then the subcommands
// (cli_augment_subcommands), then the parser's own "help" subcommand after them. Stops the
// program if the built-in definition cannot be built.
CommandDefinition cli_command();

// Adds pack, unpack, info and verify with their positional path arguments.
void cli_augment_subcommands(CLI::App& app);

// The parsed values, detached from the parser: the chosen subcommand's name and its values by
// argument identifier.
struct SubcommandMatches {
    std::string name;
    std::map<std::string, std::string> values;
};
struct ArgMatches {
    std::optional<SubcommandMatches> subcommand;
};

// The parsed record, or the conversion's usage error (see cli_command_from_arg_matches).
Result<Cli> cli_from_arg_matches(const ArgMatches& matches);

// The chosen subcommand with its paths; fails with "a subcommand is required but one was not
// provided", "the following required argument was not provided: <id>" or "the subcommand
// '<name>' wasn't recognized".
Result<CliCommand> cli_command_from_arg_matches(const ArgMatches& matches);

}  // namespace zembrix::cli
