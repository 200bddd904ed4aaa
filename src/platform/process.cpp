// Linux side of starting a program: posix_spawn reports exec failures back to the caller.
#include "platform/process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>

extern char** environ;

namespace zembrix::platform {

Result<> spawn_detached(const std::filesystem::path& program,
                        const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    // The caller may be a worker thread with signals blocked; the new program starts clean.
    posix_spawnattr_t attributes;
    if (const int code = posix_spawnattr_init(&attributes); code != 0) return fail(os_error(code));
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

    pid_t pid = 0;
    const int code = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (code != 0) return fail(os_error(code));
    return {};
}

}  // namespace zembrix::platform
