// CLI11 decides what the command line holds; the texts users see are written here so that
// they name the problem the way the rest of the program does.
#include "cli/parser.hpp"

#include <algorithm>
#include <filesystem>

#include "core/console.hpp"
#include "core/utf8.hpp"

namespace zembrix::cli {
namespace {

// Compares addresses, not names: only the very App passed as `top` counts as the top level.
bool is_top(const CLI::App& top, const CLI::App& app) {
    return &top == &app;
}

// Short names first, then long ones, joined by ", ": the help flag "-h,--help" gives "-h, --help".
std::string option_label(const CLI::Option& option) {
    std::string label;
    for (const auto& name : option.get_snames()) {
        if (!label.empty()) label += ", ";
        label += "-" + name;
    }
    for (const auto& name : option.get_lnames()) {
        if (!label.empty()) label += ", ";
        label += "--" + name;
    }
    return label;
}

// The type name is cut at its first ':' (the whole name when there is none). Required values show
// as "<INPUT>", optional ones such as help's COMMAND as "[COMMAND]".
std::string value_label(const CLI::Option& option) {
    const std::string name = option.get_type_name().substr(0, option.get_type_name().find(':'));
    return option.get_required() ? "<" + name + ">" : "[" + name + "]";
}

// Positionals feed the Arguments section and usage lines; everything else, help and version
// included, lands in flags.
std::vector<const CLI::Option*> positionals(const CLI::App& app) {
    return app.get_options([](const CLI::Option* option) { return option->get_positional(); });
}

std::vector<const CLI::Option*> flags(const CLI::App& app) {
    return app.get_options([](const CLI::Option* option) { return !option->get_positional(); });
}

std::vector<const CLI::App*> subcommands(const CLI::App& app) {
    return app.get_subcommands([](const CLI::App*) { return true; });
}

// The top level always shows the "<COMMAND>" placeholder; a subcommand lists its positionals, e.g.
// "zembrix pack <INPUT> <OUTPUT>".
std::string usage_line(const CLI::App& top, const CLI::App& app, std::string_view program) {
    std::string line(program);
    if (is_top(top, app)) {
        line += " <COMMAND>";
        return line;
    }
    line += " " + app.get_name();
    for (const CLI::Option* option : positionals(app)) line += " " + value_label(*option);
    return line;
}

// Two-column rows: labels padded to the widest, two blanks, then the text.
void append_rows(std::string& out, std::string_view heading,
                 const std::vector<std::pair<std::string, std::string>>& rows) {
    // An empty list adds nothing, not even the heading. Example: labels "pack" (4) and "unpack"
    // (6) give width 6; "pack" gets 6 - 4 + 2 = 4 blanks, so every text starts in column 10.
    if (rows.empty()) return;
    std::size_t width = 0;
    for (const auto& row : rows) width = std::max(width, row.first.size());
    out += "\n";
    out += heading;
    out += ":\n";
    for (const auto& [label, text] : rows) {
        out += "  " + label + std::string(width - label.size() + 2, ' ') + text + "\n";
    }
}

// Exact, case-sensitive match over all defined subcommands, "help" included; nullptr when none
// matches.
const CLI::App* subcommand_named(const CLI::App& top, std::string_view name) {
    for (const CLI::App* sub : subcommands(top))
        if (sub->get_name() == name) return sub;
    return nullptr;
}

// The chosen subcommand (one level: the definition has no nested subcommands).
const CLI::App* chosen(const CLI::App& top) {
    // Without a filter, get_subcommands() returns only those that were parsed; at most one exists
    // here because of require_subcommand(1).
    const auto parsed = top.get_subcommands();
    return parsed.empty() ? nullptr : parsed.front();
}

// What was left unclaimed, the separator "--" aside, on the subcommand and then the top level.
std::vector<std::string> leftovers(const CLI::App& top) {
    // The subcommand's leftovers come before the top level's, so the first element is the one
    // reported. Every "--" is removed, wherever it occurs.
    std::vector<std::string> left;
    if (const CLI::App* sub = chosen(top)) left = sub->remaining();
    for (const auto& arg : top.remaining()) left.push_back(arg);
    std::erase(left, std::string("--"));
    return left;
}

// A lone "-" is not an option.
bool looks_like_option(std::string_view arg) {
    return arg.size() > 1 && arg.front() == '-';
}

// Usage errors always go to stderr with exit code 2.
ParseExit usage_error(const CLI::App& top, const CLI::App& app, std::string_view program,
                      std::string_view problem) {
    return ParseExit{usage_error_text(top, app, program, problem), true, 2};
}

// The argument is escaped, so control characters in it cannot forge lines of their own.
ParseExit unexpected_argument(const CLI::App& top, const CLI::App& app, std::string_view program,
                              std::string_view arg) {
    return usage_error(top, app, program,
                       "unexpected argument '" + console_escaped(arg) + "' found");
}

// CLI11 reads "-5" as a value; here a value that starts with "-" is an option unless it follows
// the separator, so it is refused before CLI11 sees it.
std::optional<ParseExit> refuse_dash_values(const CLI::App& top,
                                            const std::vector<std::string>& args,
                                            std::string_view program) {
    // Only the first word that names a subcommand switches `app`; later matches are plain values.
    // Example: `zembrix pack -5 out` stops at "-5" and is refused with pack's usage line. "-.5" is
    // refused too, "--x" and "-a" are left to CLI11, and nothing after "--" is checked.
    const CLI::App* app = &top;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") return std::nullopt;
        if (app == &top) {
            if (const CLI::App* sub = subcommand_named(top, arg)) {
                app = sub;
                continue;
            }
        }
        if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-') {
            const char c = arg[1];
            if ((c >= '0' && c <= '9') || c == '.')
                return unexpected_argument(top, *app, program, arg);
        }
    }
    return std::nullopt;
}

// The deepest app whose help option was given.
const CLI::App& help_target(const CLI::App& top) {
    // Example: `zembrix pack --help` shows pack's help; a top-level --help, or help with no
    // subcommand chosen, shows the top-level one.
    const CLI::App* sub = chosen(top);
    if (sub && sub->get_help_ptr() && sub->get_help_ptr()->count() > 0) return *sub;
    return top;
}

// Usage lines for errors belong to the chosen subcommand when there is one.
const CLI::App& failing_app(const CLI::App& top) {
    const CLI::App* sub = chosen(top);
    return sub ? *sub : top;
}

// CLI11 signals help and version as exceptions too, so they are answered first with exit 0 on
// stdout. After them come leftovers, empty values, missing requirements and finally CLI11's own
// text.
ParseExit from_parse_error(const CLI::App& top, const CommandDefinition& definition,
                           const CLI::ParseError& error, const std::vector<std::string>& args,
                           std::string_view program) {
    if (dynamic_cast<const CLI::CallForHelp*>(&error) ||
        dynamic_cast<const CLI::CallForAllHelp*>(&error))
        return ParseExit{help_text(top, help_target(top), program), false, 0};
    if (dynamic_cast<const CLI::CallForVersion*>(&error))
        return ParseExit{definition.version_line() + "\n", false, 0};

    const CLI::App* sub = chosen(top);
    // An unclaimed argument is the first thing to name, whatever else went wrong.
    const auto left = leftovers(top);
    if (!left.empty()) {
        const std::string& first = left.front();
        // With no subcommand chosen, a leftover that is not option-like is taken as a misspelt
        // subcommand, e.g. `zembrix pak`; an option-like one, e.g. `zembrix --frob`, is an
        // unexpected argument.
        if (!sub && !looks_like_option(first))
            return usage_error(top, top, program,
                               "unrecognized subcommand '" + console_escaped(first) + "'");
        return unexpected_argument(top, failing_app(top), program, first);
    }

    // Points the message at the positional whose results hold the empty string that non_empty_path
    // refused.
    if (dynamic_cast<const CLI::ValidationError*>(&error) && sub) {
        for (const CLI::Option* option : positionals(*sub)) {
            const auto& results = option->results();
            if (std::find(results.begin(), results.end(), std::string()) != results.end())
                return usage_error(
                    top, *sub, program,
                    "a value is required for '" + value_label(*option) + "' but none was supplied");
        }
    }

    if (dynamic_cast<const CLI::RequiredError*>(&error)) {
        // No subcommand means require_subcommand(1) was not met.
        if (!sub) {
            // Values after the separator are not subcommands, and CLI11 drops them.
            const auto value =
                std::find_if(args.begin() + std::min<std::size_t>(1, args.size()), args.end(),
                             [](const std::string& a) { return a != "--"; });
            if (value != args.end()) return unexpected_argument(top, top, program, *value);
            // With only separators given, show_help_when_empty prints the full top-level help to
            // stderr with exit 2 instead of the one-line message.
            if (definition.show_help_when_empty)
                return ParseExit{help_text(top, top, program), true, 2};
            return usage_error(top, top, program,
                               "a subcommand is required but one was not provided");
        }
        // Lists each required positional that got no value, one per indented line: `zembrix pack
        // a` adds "\n  <OUTPUT>".
        std::string problem = "the following required arguments were not provided:";
        for (const CLI::Option* option : positionals(*sub)) {
            if (option->get_required() && option->count() == 0)
                problem += "\n  " + value_label(*option);
        }
        return usage_error(top, *sub, program, problem);
    }

    // Fallback: CLI11's message, escaped, with its first letter lowercased to follow "error: ".
    std::string text = console_escaped(error.what());
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return usage_error(top, failing_app(top), program, text);
}

}  // namespace

// Only the file name is used: "/usr/bin/zembrix" gives "zembrix". An empty name, or one that
// validate_utf8 reports, falls back to the command name.
std::string program_name(const std::vector<std::string>& args) {
    if (!args.empty()) {
        const std::string name = std::filesystem::path(args.front()).filename().native();
        if (!name.empty() && !validate_utf8(name)) return console_escaped(name);
    }
    return "zembrix";
}

// Sections run in the order description, usage, Commands (top level only), Arguments, Options;
// append_rows drops any that would be empty.
std::string help_text(const CLI::App& top, const CLI::App& app, std::string_view program) {
    std::string out = app.get_description() + "\n\nUsage: " + usage_line(top, app, program) + "\n";
    if (is_top(top, app)) {
        std::vector<std::pair<std::string, std::string>> rows;
        for (const CLI::App* sub : subcommands(app))
            rows.emplace_back(sub->get_name(), sub->get_description());
        append_rows(out, "Commands", rows);
    }
    std::vector<std::pair<std::string, std::string>> arguments;
    for (const CLI::Option* option : positionals(app))
        arguments.emplace_back(value_label(*option), option->get_description());
    append_rows(out, "Arguments", arguments);
    std::vector<std::pair<std::string, std::string>> options;
    for (const CLI::Option* option : flags(app))
        options.emplace_back(option_label(*option), option->get_description());
    append_rows(out, "Options", options);
    return out;
}

// The problem text is inserted as given; callers escape any user text in it first.
std::string usage_error_text(const CLI::App& top, const CLI::App& app, std::string_view program,
                             std::string_view problem) {
    return "error: " + std::string(problem) + "\n\nUsage: " + usage_line(top, app, program) +
           "\n\nFor more information, try '--help'.\n";
}

// A fresh definition on each call, since parsing records counts and results in the App. Dash-led
// values are refused before CLI11 can read them as numbers.
ParseOutcome parse_command_line(const std::vector<std::string>& args) {
    const CommandDefinition definition = cli_command();
    CLI::App& top = *definition.app;
    const std::string program = program_name(args);
    if (auto refused = refuse_dash_values(top, args, program)) return *refused;

    // CLI11 takes the arguments after the program path, last one first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    // After reversing, the program path is the last element; dropping it leaves only the real
    // arguments. An empty args stays empty.
    if (!reversed.empty()) reversed.pop_back();
    try {
        top.parse(reversed);
    } catch (const CLI::ParseError& error) {
        return from_parse_error(top, definition, error, args, program);
    }

    // With no subcommand, the matches stay empty and the conversion refuses them with "a
    // subcommand is required".
    const CLI::App* sub = chosen(top);
    ArgMatches matches;
    if (!sub) return matches;
    // "help" is answered here: with no name, the top-level help; an unknown name, a usage error on
    // help's usage line; a known name, that subcommand's help, all with exit 0 except the error.
    if (sub->get_name() == "help") {
        const CLI::Option* command = sub->get_option_no_throw("command");
        if (!command || command->count() == 0)
            return ParseExit{help_text(top, top, program), false, 0};
        const std::string& name = command->results().front();
        const CLI::App* target = subcommand_named(top, name);
        if (!target)
            return usage_error(top, *sub, program, "unrecognized subcommand '" + name + "'");
        return ParseExit{help_text(top, *target, program), false, 0};
    }
    // Only positionals that received a value are recorded, keyed by their name so that take_path
    // finds "input" and the rest. front() is their single value, since each expects exactly one.
    SubcommandMatches values{sub->get_name(), {}};
    for (const CLI::Option* option : positionals(*sub)) {
        if (option->count() > 0)
            values.values.emplace(option->get_name(), option->results().front());
    }
    matches.subcommand = std::move(values);
    return matches;
}

}  // namespace zembrix::cli
