// The definition of the four subcommands and the conversion of parsed values into Cli.
#include "cli/command.hpp"

#include <array>

#include "core/version.hpp"

namespace zembrix::cli {
namespace {

// One positional argument: `id` is both the option name given to the parser and the key that
// take_path later looks up in SubcommandMatches::values; `value_name` is the shown type name,
// which value_label wraps as "<INPUT>".
struct ArgumentSpec {
    const char* id;
    const char* value_name;
    const char* help;
};

// One subcommand; its arguments are added in this order, so the first value on the command line
// fills the first argument (for pack: INPUT, then OUTPUT).
struct SubcommandSpec {
    const char* name;
    const char* about;
    std::vector<ArgumentSpec> arguments;
};

// Built once on the first call and shared by every later cli_command(); the order here is the
// order of the Commands rows in the help, with "help" added after them.
const std::vector<SubcommandSpec>& subcommand_specs() {
    static const std::vector<SubcommandSpec> specs = {
        {"pack",
         "Compress a file or folder into a .zorv archive",
         {{"input", "INPUT", "File or folder to compress"},
          {"output", "OUTPUT", "Archive path to create"}}},
        {"unpack",
         "Extract a .zorv archive into a destination folder",
         {{"archive", "ARCHIVE", "Archive to extract"},
          {"destination", "DESTINATION", "Destination folder"}}},
        {"info", "Show archive metadata", {{"archive", "ARCHIVE", "Archive to inspect"}}},
        {"verify",
         "Validate headers, compressed data and SHA-256 hashes",
         {{"archive", "ARCHIVE", "Archive to verify"}}},
    };
    return specs;
}

// Paths may hold anything but nothing at all.
CLI::Validator non_empty_path() {
    // CLI11 treats an empty returned string as success and any other string as the failure text.
    // An empty argument therefore raises a ValidationError, which the parser rewrites as "a value
    // is required for '<INPUT>' but none was supplied".
    return CLI::Validator(
        [](std::string& value) {
            return value.empty() ? std::string("empty path") : std::string();
        },
        "", "non-empty path");
}

// A missing id gets the same wording as the parser's own required-argument message. A value that
// is found is taken as it stands; nothing here checks it for emptiness.
Result<std::filesystem::path> take_path(const SubcommandMatches& sub, const char* id) {
    const auto found = sub.values.find(id);
    if (found == sub.values.end())
        return fail(std::string("the following required argument was not provided: ") + id);
    return std::filesystem::path(found->second);
}

}  // namespace

// Ids without dashes become positional options. Each is required and takes exactly one value, so
// `pack a` fails with a RequiredError naming <OUTPUT> rather than reaching the conversion.
void cli_augment_subcommands(CLI::App& app) {
    for (const SubcommandSpec& spec : subcommand_specs()) {
        CLI::App* sub = app.add_subcommand(spec.name, spec.about);
        for (const ArgumentSpec& argument : spec.arguments) {
            sub->add_option(argument.id, argument.help)
                ->required()
                ->expected(1)
                ->type_name(argument.value_name)
                ->check(non_empty_path());
        }
    }
}

// The App is held by unique_ptr so the whole definition can be returned by move. Only definition
// errors (CLI::Error from adding flags or options) can reach the catch, since nothing is parsed
// here.
CommandDefinition cli_command() {
    try {
        CommandDefinition definition;
        definition.name = "zembrix";
        definition.version = std::string(kVersion);
        definition.author = "VELORANDIX";
        definition.show_help_when_empty = true;
        definition.app =
            std::make_unique<CLI::App>("Pack smarter with the .zorv archive format.", "zembrix");
        CLI::App& app = *definition.app;
        // Set before the subcommands are added, which copy the help option from here.
        app.set_help_flag("-h,--help", "Print help");
        // The version text is name and version joined by one space; the parser prints the same
        // version_line() itself when CLI11 signals the version flag.
        app.set_version_flag("-V,--version", definition.version_line(), "Print version");
        // Exactly one subcommand: none at all surfaces as a RequiredError with no chosen
        // subcommand, which from_parse_error handles first among required errors.
        app.require_subcommand(1);
        cli_augment_subcommands(app);
        // Added after the four, so it comes last in the Commands rows. Its "command" value is
        // optional, and parse_command_line answers it directly, so it never reaches the
        // conversion.
        CLI::App* help =
            app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
        help->add_option("command", "The subcommand whose help to print")
            ->expected(1)
            ->type_name("COMMAND");
        return definition;
    } catch (const CLI::Error& error) {
        fatal(std::string("failed to build the command-line definition: ") + error.what());
    }
}

// The first missing path is the one reported: for pack, a missing input returns before output is
// looked up. A name outside the four, "help" included, ends in the unrecognized-subcommand
// failure.
Result<CliCommand> cli_command_from_arg_matches(const ArgMatches& matches) {
    if (!matches.subcommand) return fail("a subcommand is required but one was not provided");
    const SubcommandMatches& sub = *matches.subcommand;
    if (sub.name == "pack") {
        auto input = take_path(sub, "input");
        if (!input) return std::unexpected(input.error());
        auto output = take_path(sub, "output");
        if (!output) return std::unexpected(output.error());
        // Example: values {input: "a", output: "b"} give Pack{"a", "b"}; the paths are moved out
        // of the Results.
        return Pack{std::move(*input), std::move(*output)};
    }
    if (sub.name == "unpack") {
        auto archive = take_path(sub, "archive");
        if (!archive) return std::unexpected(archive.error());
        auto destination = take_path(sub, "destination");
        if (!destination) return std::unexpected(destination.error());
        return Unpack{std::move(*archive), std::move(*destination)};
    }
    if (sub.name == "info") {
        auto archive = take_path(sub, "archive");
        if (!archive) return std::unexpected(archive.error());
        return Info{std::move(*archive)};
    }
    if (sub.name == "verify") {
        auto archive = take_path(sub, "archive");
        if (!archive) return std::unexpected(archive.error());
        return Verify{std::move(*archive)};
    }
    return fail("the subcommand '" + sub.name + "' wasn't recognized");
}

// Conversion errors pass through unchanged; run_main renders them as usage errors with exit code
// 2.
Result<Cli> cli_from_arg_matches(const ArgMatches& matches) {
    auto command = cli_command_from_arg_matches(matches);
    if (!command) return std::unexpected(std::move(command.error()));
    return Cli{std::move(*command)};
}

}  // namespace zembrix::cli
