// Preloaded into a program under test (LD_PRELOAD), holds back its first open of one file: the
// open of the path in ZEMBRIX_HOLD_OPEN waits until the test lets it go. The test learns that
// the open has begun when its own open of the FIFO in ZEMBRIX_HOLD_FIFO for writing succeeds
// (the held side opens it for reading), and lets it go by closing that FIFO. A job of the
// window is so held at a known point for as long as the test needs, without timing. (The
// program opens files through open(); a build with 64-bit file offsets by macro would call
// open64() and find nothing held, and the test waiting for the hold would say so.)
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

using OpenFunction = int (*)(const char*, int, ...);

std::atomic<bool> g_held{false};

// The open() this one stands in front of.
int real_open(const char* path, int flags, mode_t mode = 0) {
    static const auto next = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, "open"));
    return next(path, flags, mode);
}

void hold_if_named(const char* path) {
    const char* named = std::getenv("ZEMBRIX_HOLD_OPEN");
    const char* fifo = std::getenv("ZEMBRIX_HOLD_FIFO");
    if (named == nullptr || fifo == nullptr || path == nullptr || std::strcmp(path, named) != 0)
        return;
    if (g_held.exchange(true)) return;  // the first open only
    const int gate = real_open(fifo, O_RDONLY | O_CLOEXEC);  // until the test's end is open
    if (gate < 0) return;
    char byte = 0;
    while (read(gate, &byte, 1) > 0) {
    }  // until the test closes its end
    close(gate);
}

mode_t mode_argument(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, unsigned)) : 0;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    hold_if_named(path);
    return real_open(path, flags, mode);
}
