// The Linux seams the updater stands on: the temporary folder, private files, process start,
// and the file reads and writes it shares with the archive operations.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <span>
#include <string_view>
#include <thread>

#include "platform/file_io.hpp"
#include "platform/process.hpp"
#include "platform/temp_dir.hpp"
#include "support.hpp"

namespace zembrix::platform {
namespace {

using test::read_file;
using test::ScopedEnv;
using test::ScratchDir;
using test::write_file;
namespace fs = std::filesystem;

// Tests the platform layer beneath the updater on Linux. It covers private_temp_dir's choice among
// TMPDIR, XDG_RUNTIME_DIR and the cache folder, with the reason each rejected candidate is
// refused. It also covers PrivateFile's owner-only creation and refusal of planted names, the
// arguments, environment and working folder spawn_detached passes, ReadableFile reads, and
// write_all on a pipe. Each test builds its files in a ScratchDir and sets variables through
// ScopedEnv. mode_of is declared ahead so the first test can use it before its definition.
mode_t mode_of(const fs::path& path);

// The environment private_temp_dir reads; nullopt leaves a variable unset.
struct TempEnv {
    // The fields map in order to TMPDIR, XDG_RUNTIME_DIR, XDG_CACHE_HOME and HOME, as the loop in
    // the test sets them.
    std::optional<std::string> tmpdir;
    std::optional<std::string> runtime;
    std::optional<std::string> cache;
    std::optional<std::string> home;
};

// One expectation: the folder that must be chosen, or the ordered refusal causes, one per
// candidate, when none is chosen.
struct TempCase {
    std::string label;
    TempEnv env;
    std::optional<fs::path> chosen;     // nullopt: no folder at all
    std::vector<std::string> refusals;  // the causes, when none is chosen
};

// Candidates are tried in the order TMPDIR, XDG_RUNTIME_DIR, then the application folder under
// XDG_CACHE_HOME or HOME/.cache. A candidate is taken only if it is a real folder of the user's
// that group and others cannot write; being readable by others is allowed. A relative variable is
// passed over, and a missing cache folder is created.
TEST(PrivateTempDir, TakesOnlyAFolderOfTheUsersOwn) {
    ScratchDir root;
    const auto at = [&](const std::string& name) { return (root.path() / name).string(); };
    const auto folder = [&](const std::string& name, mode_t mode) {
        fs::create_directories(at(name));
        ::chmod(at(name).c_str(), mode);
    };
    folder("own", 0700);
    folder("readable", 0755);
    folder("open", 0777);
    folder("group", 0770);
    folder("shared", 01777);
    fs::create_directory_symlink(at("own"), at("link"));
    write_file(at("file"), "x");
    folder("open-cache/Zembrix", 0777);
    folder("linked-cache", 0700);
    fs::create_directory_symlink(at("own"), at("linked-cache/Zembrix"));
    // Only root can hand a folder to another uid, so the case that needs one is added only then.
    const bool root_user = ::geteuid() == 0;
    if (root_user) {
        folder("theirs", 0700);
        ASSERT_EQ(::chown(at("theirs").c_str(), 65534, 65534), 0);
    }
    // The one message for every case where nothing is chosen; the reason for each candidate goes
    // into the causes.
    const std::string no_user = "no folder of the current user's own for temporary files";

    // Each env entry lists TMPDIR, XDG_RUNTIME_DIR, XDG_CACHE_HOME and HOME, and {} leaves a
    // variable unset. For example, in the case where TMPDIR is open to all, that folder has mode
    // 0777, so the 0700 folder given in XDG_RUNTIME_DIR is chosen instead.
    std::vector<TempCase> cases = {
        {"TMPDIR", {at("own"), at("readable"), {}, {}}, at("own"), {}},
        {"TMPDIR readable by others", {at("readable"), {}, {}, {}}, at("readable"), {}},
        {"a link in TMPDIR", {at("link") + "/", at("own"), {}, {}}, at("own"), {}},
        {"TMPDIR open to all", {at("open"), at("own"), {}, {}}, at("own"), {}},
        {"TMPDIR open to the group", {at("group"), at("own"), {}, {}}, at("own"), {}},
        {"/tmp itself", {"/tmp", {}, at("cache"), {}}, root.path() / "cache" / "Zembrix", {}},
        {"a relative XDG_RUNTIME_DIR",
         {{}, "own", {}, at("home")},
         root.path() / "home" / ".cache" / "Zembrix",
         {}},
        {"a relative XDG_CACHE_HOME",
         {{}, {}, "cache", at("home2")},
         root.path() / "home2" / ".cache" / "Zembrix",
         {}},
        {"nothing of the user's own",
         {at("file"), at("missing"), at("open-cache"), {}},
         std::nullopt,
         {"TMPDIR " + at("file") + ": not a folder",
          "XDG_RUNTIME_DIR " + at("missing") + ": No such file or directory (os error 2)",
          "the cache folder " + at("open-cache/Zembrix") + ": others may write in it"}},
        {"a link in the cache folder",
         {at("shared"), {}, at("linked-cache"), {}},
         std::nullopt,
         {"TMPDIR " + at("shared") + ": others may write in it", "XDG_RUNTIME_DIR names no folder",
          "the cache folder " + at("linked-cache/Zembrix") + ": a symbolic link"}},
        {"nothing set",
         {{}, {}, {}, {}},
         std::nullopt,
         {"TMPDIR names no folder", "XDG_RUNTIME_DIR names no folder",
          "the cache folder: neither XDG_CACHE_HOME nor HOME is set"}},
    };
    if (root_user)
        cases.push_back({"TMPDIR of another user",
                         {at("theirs"), {}, {}, {}},
                         std::nullopt,
                         {"TMPDIR " + at("theirs") + ": owned by another user",
                          "XDG_RUNTIME_DIR names no folder",
                          "the cache folder: neither XDG_CACHE_HOME nor HOME is set"}});
    for (const auto& c : cases) {
        ScopedEnv tmpdir("TMPDIR", c.env.tmpdir);
        ScopedEnv runtime("XDG_RUNTIME_DIR", c.env.runtime);
        ScopedEnv cache("XDG_CACHE_HOME", c.env.cache);
        ScopedEnv home("HOME", c.env.home);
        const auto chosen = private_temp_dir();
        if (c.chosen) {
            ASSERT_TRUE(chosen) << c.label << ": "
                                << ::testing::PrintToString(chosen.error().causes());
            EXPECT_EQ(*chosen, *c.chosen) << c.label;
            // Masking with 0022 requires no write bit for group or others, which the 0755 folder
            // also meets.
            EXPECT_EQ(mode_of(*chosen) & 0022, 0u) << c.label;
        } else {
            ASSERT_FALSE(chosen) << c.label << ": " << *chosen;
            EXPECT_EQ(chosen.error().message(), no_user) << c.label;
            EXPECT_EQ(chosen.error().causes(), c.refusals) << c.label;
        }
    }
    // The cache folder it made is the user's alone.
    EXPECT_EQ(mode_of(root.path() / "cache" / "Zembrix"), 0700u);
}

// lstat reports a symbolic link's own mode rather than its target's. The mask keeps the
// permissions and the setuid, setgid and sticky bits, and a failed lstat leaves the zeroed struct,
// so it yields 0.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// Views the text's characters as bytes and hands them to write_all, returning its result.
Result<> write_text(PrivateFile& file, std::string_view text) {
    return file.write_all(std::as_bytes(std::span(text.data(), text.size())));
}

// A new file gets mode 0600. Creating it again, even after a chmod to 0666, empties it and sets
// 0600 again. make_owner_executable then gives 0700, and only the text written after the second
// creation remains.
TEST(PrivateFile, CreatesOwnerOnlyFilesAndEmptiesOwnLeftovers) {
    ScratchDir dir;
    const fs::path path = dir.path() / "a.part";
    {
        auto file = PrivateFile::create(path);
        ASSERT_TRUE(file) << file.error().message();
        ASSERT_TRUE(write_text(*file, "first"));
        EXPECT_EQ(mode_of(path), 0600u);
    }
    ::chmod(path.c_str(), 0666);
    {
        auto file = PrivateFile::create(path);
        ASSERT_TRUE(file);
        EXPECT_EQ(read_file(path), "");
        EXPECT_EQ(mode_of(path), 0600u);
        ASSERT_TRUE(write_text(*file, "second"));
        ASSERT_TRUE(file->make_owner_executable());
        ASSERT_TRUE(file->close());
    }
    EXPECT_EQ(read_file(path), "second");
    EXPECT_EQ(mode_of(path), 0700u);
}

// Each planted name is refused, and nothing outside is touched. A symbolic link fails with the
// link-loop error, a dangling link does not bring its target into being, and a hard link to
// another file is refused as not a regular file of the user. A FIFO is refused without blocking.
TEST(PrivateFile, RefusesWhatWasPlantedAtItsName) {
    ScratchDir dir;
    const fs::path victim = dir.path() / "victim";
    write_file(victim, "precious");

    const fs::path link = dir.path() / "link.part";
    fs::create_symlink(victim, link);
    auto through_link = PrivateFile::create(link);
    ASSERT_FALSE(through_link);
    EXPECT_EQ(through_link.error().message(), "Too many levels of symbolic links (os error 40)");

    const fs::path dangling = dir.path() / "dangling.part";
    fs::create_symlink(dir.path() / "would-be-created", dangling);
    EXPECT_FALSE(PrivateFile::create(dangling));
    EXPECT_FALSE(fs::exists(dir.path() / "would-be-created"));

    const fs::path hard = dir.path() / "hard.part";
    fs::create_hard_link(victim, hard);
    auto through_hard_link = PrivateFile::create(hard);
    ASSERT_FALSE(through_hard_link);
    EXPECT_EQ(through_hard_link.error().message(), "not a regular file of the current user");

    const fs::path fifo = dir.path() / "fifo.part";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(PrivateFile::create(fifo));  // and without waiting for a reader

    EXPECT_EQ(read_file(victim), "precious");
}

// The script writes its argument count, each argument in brackets, its working folder and an
// inherited variable to a side file, then moves that file into place, so the output only appears
// complete.
TEST(SpawnDetached, PassesExactlyTheArgumentsAndInheritsEnvironmentAndFolder) {
    ScratchDir dir;
    const fs::path out = dir.path() / "out";
    const fs::path script = dir.path() / "installer";
    write_file(script,
               "#!/bin/sh\n"
               "{ echo \"$#\"; for a in \"$@\"; do echo \"[$a]\"; done; pwd; "
               "echo \"$ZEMBRIX_TEST_MARK\"; } > '" +
                   out.string() +
                   ".tmp'\n"
                   "mv '" +
                   out.string() + ".tmp' '" + out.string() + "'\n");
    ::chmod(script.c_str(), 0700);
    ScopedEnv mark("ZEMBRIX_TEST_MARK", "inherited value");
    const fs::path here = fs::current_path();

    // Children are listed before and after the start; the single new pid is the started program,
    // which the test reaps with waitpid before reading its output.
    const std::vector<pid_t> before = test::child_processes();
    const auto started = spawn_detached(script, {"/CLOSEAPPLICATIONS"});
    ASSERT_TRUE(started) << started.error().message();
    // Nobody else waits for the started program: the test does, and then reads what it wrote.
    std::vector<pid_t> started_now;
    std::ranges::set_difference(test::child_processes(), before, std::back_inserter(started_now));
    ASSERT_EQ(started_now.size(), 1u);
    int status = 0;
    ASSERT_EQ(::waitpid(started_now[0], &status, 0), started_now[0]);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // One argument arrives unsplit, the working folder is the test's own, and the variable set
    // before the start is seen by the program.
    EXPECT_EQ(read_file(out), "1\n[/CLOSEAPPLICATIONS]\n" + here.string() + "\ninherited value\n");
}

// Both failures come back from spawn_detached itself as the OS error text: a name that does not
// exist, and an executable file the system cannot run.
TEST(SpawnDetached, ReportsWhyAProgramCannotStart) {
    ScratchDir dir;
    auto missing = spawn_detached(dir.path() / "none", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");

    const fs::path windows_program = dir.path() / "setup.exe";
    // Eight explicit bytes followed by 200 zeros; the length is given so the embedded NULs are
    // kept.
    write_file(windows_program, std::string("MZ\x90\0\x03\0\0\0", 8) + std::string(200, '\0'));
    ::chmod(windows_program.c_str(), 0700);
    auto foreign = spawn_detached(windows_program, {"/CLOSEAPPLICATIONS"});
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().message(), "Exec format error (os error 8)");
}

// Reads up to count bytes at offset, shrinks the string to what was read, and turns a failure into
// the text "error" followed by the code.
std::string read_text_at(const ReadableFile& file, std::uint64_t offset, std::size_t count) {
    std::string text(count, '\0');
    const auto n = file.read_at(offset, std::as_writable_bytes(std::span(text)));
    if (!n) return "error " + std::to_string(n.error());
    text.resize(*n);
    return text;
}

// On a 10-byte file, 4 bytes from offset 3 give 3456, 4 bytes from offset 8 give only the last
// two, and offset 20 gives an empty result rather than an error.
TEST(ReadableFile, ReadsWhereAskedAndStopsAtTheEnd) {
    ScratchDir dir;
    write_file(dir.path() / "f", "0123456789");
    const auto file = open_file(dir.path() / "f");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size_hint(), 10);
    EXPECT_EQ(read_text_at(*file, 3, 4), "3456");
    EXPECT_EQ(read_text_at(*file, 0, 2), "01");  // no position is kept between reads
    EXPECT_EQ(read_text_at(*file, 8, 4), "89");
    EXPECT_EQ(read_text_at(*file, 20, 4), "");
}

// A folder and a FIFO both fail at the open step with kNotRegularFile, and a missing name fails
// with ENOENT. Opening the FIFO must not block waiting for a writer.
TEST(ReadableFile, OpensOnlyRegularFilesAndNeverWaits) {
    ScratchDir dir;
    const fs::path fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        fs::path path;
        int code;
    } refused[] = {
        {dir.path(), kNotRegularFile}, {fifo, kNotRegularFile}, {dir.path() / "none", ENOENT}};
    for (const auto& [path, code] : refused) {
        const auto file = open_file(path);
        ASSERT_FALSE(file) << path;
        EXPECT_EQ(file.error().step, ReadFailure::Step::Open) << path;
        EXPECT_EQ(file.error().code, code) << path;
    }
}

// One MiB through a pipe, drained by a reader thread. write_all must keep writing after partial
// writes until everything is sent, and must leave the descriptor open, since the second call
// writes one more byte on it and the test closes it itself.
TEST(WriteAll, WritesEverythingAndLeavesTheDescriptorToItsOwner) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // More than a pipe holds, so the write waits on the reader part of the way.
    const std::string text(1 << 20, 'x');
    std::string received;
    std::thread reader([&] {
        char chunk[65536];
        for (ssize_t n; (n = ::read(ends[0], chunk, sizeof chunk)) > 0;)
            received.append(chunk, static_cast<std::size_t>(n));
    });
    const auto first = write_all(ends[1], std::as_bytes(std::span(text)));
    const auto second = write_all(ends[1], std::as_bytes(std::span(std::string_view("!"))));
    ::close(ends[1]);
    // The reader's loop ends only when read returns 0, which needs the write end closed just
    // before the join.
    reader.join();
    ::close(ends[0]);
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    EXPECT_EQ(received, text + "!");
}

}  // namespace
}  // namespace zembrix::platform
