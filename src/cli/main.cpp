// Entry of zembrix_cli: the window without arguments, the console subcommands otherwise.
#include <csignal>
#include <string>
#include <vector>

#include "cli/dispatch.hpp"

int main(int argc, char** argv) {
    // Output that cannot be written is dropped: a closed pipe must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    return zembrix::cli::run_main(args);
}
