// zembrix_cli ended by SIGINT or SIGTERM in the middle of pack or unpack, held at a point the
// test chooses, leaves nothing behind and ends as the signal ends a program; pack onto a full
// disk names its archive. Where the files need hidden names (no /proc), the program runs in a
// mount namespace of its own with an empty /proc: as root a plain one, otherwise one in a user
// namespace of its own; where neither can be made, those cases are skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "patience.hpp"
#include "run_program.hpp"
#include "temp_dir.hpp"

namespace zembrix::testing {
namespace {

namespace fs = std::filesystem;

// `program` run after the shell commands `setup` in a mount namespace of its own.
std::vector<std::string> in_own_mounts(const std::string& setup, std::vector<std::string> program) {
    std::vector<std::string> command{"/usr/bin/unshare"};
    if (::geteuid() != 0) command.push_back("--map-root-user");
    command.insert(command.end(), {"--mount", "/bin/sh", "-c", setup + " && exec \"$0\" \"$@\""});
    command.insert(command.end(), program.begin(), program.end());
    return command;
}

const char kHideProc[] = "mount -t tmpfs none /proc";

bool own_mounts_work() {
    static const bool work =
        run_program(in_own_mounts(kHideProc, {"/bin/true"}), ".").exit_code == 0;
    return work;
}

std::string noise(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint64_t state = 88172645463325252ull;
    for (char& c : bytes) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        c = static_cast<char>(state);
    }
    return bytes;
}

// A child started with the environment extended by `extra`, its signals at their defaults
// and its output in files of `dir`.
pid_t start(const std::vector<std::string>& command, const std::vector<std::string>& extra,
            const fs::path& dir) {
    std::vector<std::string> env(extra);
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.starts_with("ASAN_OPTIONS=")) continue;
        env.push_back(entry);
    }
    // The gate is loaded before a sanitized program's own runtime, which it must let be.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                  "verify_asan_link_order=0");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args(command);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir / "out.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / "err.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0)
        std::abort();
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

struct InterruptCase {
    const char* name;
    bool pack;  // else unpack
    int signal_number;
    bool hidden_names;  // run where files get hidden names, else unnamed ones
};

// Runs pack or unpack held at the gate as the file in progress, whole, is about to take its
// name, ends it with the case's signal, and checks what it left and how it ended.
void interrupt(const InterruptCase& c) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "in/big.bin", noise(3 << 20));
    fs::create_directories(dir / "out");
    if (!c.pack) {
        ASSERT_EQ(run_cli({"pack", "in/big.bin", "a.zorv"}, dir.path()).exit_code, 0);
    }
    ASSERT_EQ(::mkfifo((dir / "gate").c_str(), 0600), 0);

    const fs::path folder = c.pack ? dir / "out" : dir / "out/dest";
    const std::string name = c.pack ? "a.zorv" : "big.bin";
    std::vector<std::string> program{ZEMBRIX_CLI_PATH};
    if (c.pack)
        program.insert(program.end(), {"pack", "in/big.bin", "out/a.zorv"});
    else
        program.insert(program.end(), {"unpack", "a.zorv", "out/dest"});
    const pid_t pid = start(
        c.hidden_names ? in_own_mounts(kHideProc, program) : program,
        {"LD_PRELOAD=" ZEMBRIX_OPEN_GATE_PATH, "ZEMBRIX_TEST_GATE_ON=naming",
         "ZEMBRIX_TEST_GATE_NAME=" + name, "ZEMBRIX_TEST_GATE_FIFO=" + (dir / "gate").string()},
        dir.path());
    int gate = -1;
    int status = 0;
    bool ended = false;
    ASSERT_TRUE(eventually([&] {
        gate = ::open((dir / "gate").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ended = gate < 0 && ::waitpid(pid, &status, WNOHANG) == pid;
        return gate >= 0 || ended;
    }));
    ASSERT_FALSE(ended) << "ended before the gate: " << read_file(dir / "err.txt");

    const std::vector<std::string> held = names_in(folder);
    if (c.hidden_names) {
        EXPECT_EQ(held.size(), 1u);
        EXPECT_TRUE(!held.empty() && held[0].starts_with("." + name + ".part-"));
    } else {
        EXPECT_TRUE(held.empty());
    }
    EXPECT_EQ(::kill(pid, c.signal_number), 0);
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(gate);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number)
        << status << " " << read_file(dir / "err.txt");
    EXPECT_EQ(exit_code_of(status), 128 + c.signal_number);
    EXPECT_TRUE(names_in(folder).empty());
}

TEST(Interrupted, HiddenFilesGoWithSigintAndSigterm) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's runtime reads its options from /proc, which the "
                    "program here runs without";
#endif
    if (!own_mounts_work()) GTEST_SKIP() << "no mount namespace could be made";
    for (const InterruptCase& c : {
             InterruptCase{"unpack, SIGTERM", false, SIGTERM, true},
             InterruptCase{"unpack, SIGINT", false, SIGINT, true},
             InterruptCase{"pack, SIGTERM", true, SIGTERM, true},
             InterruptCase{"pack, SIGINT", true, SIGINT, true},
         })
        interrupt(c);
}

TEST(Interrupted, UnnamedFilesGoWithSigintAndSigterm) {
    for (const InterruptCase& c : {
             InterruptCase{"unpack, SIGTERM", false, SIGTERM, false},
             InterruptCase{"pack, SIGINT", true, SIGINT, false},
         })
        interrupt(c);
}

TEST(Interrupted, PackOntoAFullDiskNamesTheArchive) {
    if (!own_mounts_work()) GTEST_SKIP() << "no mount namespace could be made";
    TempDir dir;
    write_file(dir / "in/big.bin", noise(3 << 20));
    fs::create_directories(dir / "out");
    const ProgramRun run =
        run_program(in_own_mounts("mount -t tmpfs -o size=1m none out",
                                  {ZEMBRIX_CLI_PATH, "pack", "in/big.bin", "out/a.zorv"}),
                    dir.path());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err,
              "Error: failed to write out/a.zorv\n\nCaused by:\n    No space left on device (os "
              "error 28)\n");
    EXPECT_TRUE(run.out.empty());
}

}  // namespace
}  // namespace zembrix::testing
