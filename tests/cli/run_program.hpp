// Runs the built zembrix_cli as a child process, on pipes or on a pseudo-terminal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace zembrix::testing {

struct ProgramRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

inline int exit_code_of(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Reads both pipes to their ends without letting either fill up.
inline void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open_count = 2;
    char buffer[4096];
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            std::abort();
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

// Runs `command` (the program's path first) in `cwd`. With `reader_gone`, its standard
// output is a pipe that nobody reads any more.
inline ProgramRun run_program(std::vector<std::string> command, const std::string& cwd,
                              bool reader_gone = false) {
    int out_pipe[2], err_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) std::abort();
    if (reader_gone) {
        // Keep the reading end's number taken by a harmless descriptor so the spawn's close
        // action stays valid.
        ::close(out_pipe[0]);
        out_pipe[0] = ::open("/dev/null", O_RDONLY);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
    posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> argv;
    for (auto& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ProgramRun run;
    drain(out_pipe[0], err_pipe[0], run.out, run.err);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exit_code = exit_code_of(status);
    return run;
}

// Runs the program with `args` in `cwd`, as run_program does.
inline ProgramRun run_cli(const std::vector<std::string>& args, const std::string& cwd = ".",
                          bool reader_gone = false) {
    std::vector<std::string> command{ZEMBRIX_CLI_PATH};
    command.insert(command.end(), args.begin(), args.end());
    return run_program(std::move(command), cwd, reader_gone);
}

// Runs the program with `args` in `cwd` under the resource limits `limits` (prlimit's
// options, such as "--fsize=65536").
inline ProgramRun run_cli_with_limits(const std::vector<std::string>& limits,
                                      const std::vector<std::string>& args,
                                      const std::string& cwd) {
    std::vector<std::string> command{"/usr/bin/prlimit"};
    command.insert(command.end(), limits.begin(), limits.end());
    command.push_back(ZEMBRIX_CLI_PATH);
    command.insert(command.end(), args.begin(), args.end());
    return run_program(std::move(command), cwd);
}

// Runs the program with `args` in `cwd` with its address space limited to `limit` bytes.
inline ProgramRun run_cli_with_memory_limit(const std::vector<std::string>& args,
                                            const std::string& cwd, std::uint64_t limit) {
    std::vector<std::string> command{"/usr/bin/prlimit", "--as=" + std::to_string(limit),
                                     ZEMBRIX_CLI_PATH};
    command.insert(command.end(), args.begin(), args.end());
    return run_program(std::move(command), cwd);
}

// Runs the program with its standard error on a pseudo-terminal (what the bar sees) and its
// standard output on a pipe; `err` holds what the terminal received.
inline ProgramRun run_cli_on_terminal(const std::vector<std::string>& args,
                                      unsigned short columns = 0) {
    int out_pipe[2];
    if (::pipe(out_pipe) != 0) std::abort();
    std::vector<std::string> all{ZEMBRIX_CLI_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    winsize size{};
    size.ws_col = columns;
    size.ws_row = columns ? 24 : 0;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) std::abort();
    if (pid == 0) {
        ::dup2(out_pipe[1], 1);
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        ::execv(ZEMBRIX_CLI_PATH, argv.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ProgramRun run;
    // The terminal side reports EIO once the child has closed it; treat it as the end.
    drain(out_pipe[0], master, run.out, run.err);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exit_code = exit_code_of(status);
    return run;
}

}  // namespace zembrix::testing
