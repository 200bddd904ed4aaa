// A gate that a test holds in front of one file, loaded into the program under test with
// LD_PRELOAD: opening a file named ZEMBRIX_TEST_GATE_NAME (its last component) first opens the
// FIFO ZEMBRIX_TEST_GATE_FIFO for reading and reads it to its end. The test sees the program
// at the gate when its own open of the FIFO for writing succeeds, and lets it through by
// closing that end. The gate holds the first such open only; every other open goes straight
// on. With ZEMBRIX_TEST_GATE_ON=naming, the gate stands instead in front of giving a file that
// name (a rename or a link onto it), when the file is whole under a name of its own or none.
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static long open_at(int folder, const char* path, int flags, mode_t mode) {
    return syscall(SYS_openat, folder, path, flags, mode);
}

static int gates_naming(void) {
    const char* on = getenv("ZEMBRIX_TEST_GATE_ON");
    return on != NULL && strcmp(on, "naming") == 0;
}

static void wait_at_gate(const char* path) {
    const char* name = getenv("ZEMBRIX_TEST_GATE_NAME");
    const char* fifo = getenv("ZEMBRIX_TEST_GATE_FIFO");
    if (name == NULL || fifo == NULL || path == NULL) return;
    const char* last = strrchr(path, '/');
    if (strcmp(last != NULL ? last + 1 : path, name) != 0) return;
    static int taken = 0;
    if (__atomic_exchange_n(&taken, 1, __ATOMIC_SEQ_CST) != 0) return;
    const int fd = (int)open_at(AT_FDCWD, fifo, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return;
    char chunk[64];
    while (read(fd, chunk, sizeof chunk) > 0) {
    }
    close(fd);
}

// The open itself, after the gate; `more` holds the mode when the flags create a file.
static int gated_open(int folder, const char* path, int flags, va_list more) {
    const int creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    const mode_t mode = creates ? (mode_t)va_arg(more, int) : 0;
    if (!gates_naming()) wait_at_gate(path);
    return (int)open_at(folder, path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
    va_list more;
    va_start(more, flags);
    const int fd = gated_open(folder, path, flags, more);
    va_end(more);
    return fd;
}

int open(const char* path, int flags, ...) {
    va_list more;
    va_start(more, flags);
    const int fd = gated_open(AT_FDCWD, path, flags, more);
    va_end(more);
    return fd;
}

// The same calls under their large-file names.
int openat64(int folder, const char* path, int flags, ...) __attribute__((alias("openat")));
int open64(const char* path, int flags, ...) __attribute__((alias("open")));

// The calls that give a file a name.
int renameat2(int from_folder, const char* from, int to_folder, const char* to,
              unsigned int flags) {
    if (gates_naming()) wait_at_gate(to);
    return (int)syscall(SYS_renameat2, from_folder, from, to_folder, to, flags);
}

int renameat(int from_folder, const char* from, int to_folder, const char* to) {
    return renameat2(from_folder, from, to_folder, to, 0);
}

int rename(const char* from, const char* to) {
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, 0);
}

int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags) {
    if (gates_naming()) wait_at_gate(to);
    return (int)syscall(SYS_linkat, from_folder, from, to_folder, to, flags);
}
