// The console face of zembrix_cli: one subcommand, one runner, one exit code.
#include "cli/dispatch.hpp"

#include <cstdio>

#include "archive/pack.hpp"
#include "archive/verify.hpp"
#include "cli/error_report.hpp"
#include "cli/parser.hpp"
#include "cli/run_gui.hpp"
#include "extraction/unpack.hpp"

namespace zembrix::cli {
namespace {

// Merges the four lambdas into one visitor; std::visit picks a lambda by the alternative's exact
// type and fails to compile if any CliCommand alternative has none.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// Flushed at once, so the text is out before run_main returns its exit code.
void write_to(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// Success is 0; a failure prints the message and its causes to stderr and gives 1.
int exit_code_for(const Result<>& result) {
    if (result) return 0;
    print_error(result.error());
    return 1;
}

}  // namespace

Result<> dispatch(const Cli& cli) {
    return std::visit(
        Overloaded{
            [](const Pack& c) { return archive::pack_cli(c.input, c.output); },
            [](const Unpack& c) { return extraction::unpack_cli(c.archive, c.destination); },
            [](const Info& c) { return archive::info_cli(c.archive); },
            [](const Verify& c) { return archive::verify_cli(c.archive); },
        },
        cli.command);
}

// Only the program path means the window. Otherwise help and version end with the parser's code,
// conversion errors with 2, and runner failures with 1.
int run_main(const std::vector<std::string>& args) {
    if (args.size() == 1) return exit_code_for(run_gui());

    ParseOutcome outcome = parse_command_line(args);
    if (const auto* stop = std::get_if<ParseExit>(&outcome)) {
        write_to(stop->to_stderr ? stderr : stdout, stop->text);
        return stop->exit_code;
    }
    // Any ParseExit has returned above, so the outcome can only hold ArgMatches here.
    auto cli = cli_from_arg_matches(std::get<ArgMatches>(outcome));
    if (!cli) {
        // Rendered against a fresh definition so that the message carries the usage line.
        const CommandDefinition definition = cli_command();
        write_to(stderr, usage_error_text(*definition.app, *definition.app, program_name(args),
                                          cli.error().message()));
        return 2;
    }
    return exit_code_for(dispatch(*cli));
}

}  // namespace zembrix::cli
