#include "core/console.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <ctime>

namespace zembrix {

void print_line(std::string_view line) {
    // A closed pipe must not end whichever program prints: SIGPIPE is held back on this
    // thread for the write, and one the write raised is taken off again.
    sigset_t pipe_signal;
    sigset_t previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);

    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    std::clearerr(stdout);

    if (!sigismember(&previous, SIGPIPE)) {
        sigset_t pending;
        if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
            const timespec no_wait{};
            sigtimedwait(&pipe_signal, nullptr, &no_wait);
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace zembrix
