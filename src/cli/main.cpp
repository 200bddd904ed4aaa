// Entry of zembrix_cli: the window without arguments, the console subcommands otherwise.
#include <csignal>
#include <new>
#include <string>
#include <vector>

#include "cli/dispatch.hpp"
#include "cli/error_report.hpp"

int main(int argc, char** argv) {
    // Output that cannot be written is dropped: a closed pipe must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        std::vector<std::string> args;
        args.reserve(static_cast<std::size_t>(argc));
        for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
        return zembrix::cli::run_main(args);
    } catch (const std::bad_alloc&) {
        // The operations return their own shortage as an error; this is one met around them,
        // and it ends the same way.
        zembrix::cli::print_out_of_memory();
        return 1;
    }
}
