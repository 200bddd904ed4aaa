// The Linux seams the updater stands on: the temporary folder, private files, process start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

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

TEST(TempDir, FollowsTmpdir) {
    {
        ScopedEnv set("TMPDIR", "/var/somewhere");
        EXPECT_EQ(temp_dir(), fs::path("/var/somewhere"));
    }
    {
        ScopedEnv empty("TMPDIR", "");
        EXPECT_EQ(temp_dir(), fs::path("/tmp"));
    }
    {
        ScopedEnv unset("TMPDIR", std::nullopt);
        EXPECT_EQ(temp_dir(), fs::path("/tmp"));
    }
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

Result<> write_text(PrivateFile& file, std::string_view text) {
    auto n = file.write(std::as_bytes(std::span(text.data(), text.size())));
    if (!n) return fail(n.error());
    return {};
}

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
    EXPECT_EQ(read_file(out), "1\n[/CLOSEAPPLICATIONS]\n" + here.string() + "\ninherited value\n");
}

TEST(SpawnDetached, ReportsWhyAProgramCannotStart) {
    ScratchDir dir;
    auto missing = spawn_detached(dir.path() / "none", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");

    const fs::path windows_program = dir.path() / "setup.exe";
    write_file(windows_program, std::string("MZ\x90\0\x03\0\0\0", 8) + std::string(200, '\0'));
    ::chmod(windows_program.c_str(), 0700);
    auto foreign = spawn_detached(windows_program, {"/CLOSEAPPLICATIONS"});
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().message(), "Exec format error (os error 8)");
}

}  // namespace
}  // namespace zembrix::platform
