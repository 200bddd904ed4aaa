// New files that get their names once whole, under a hidden name where the system gives no
// unnamed files: the name is taken only from the file itself, whatever is put at the hidden
// name meanwhile, and SIGINT or SIGTERM leaves nothing behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_io.hpp"
#include "temp_dir.hpp"

namespace zembrix::platform {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Every new file has a hidden name while it lives, as where O_TMPFILE is missing or /proc is
// not mounted.
struct HiddenNames {
    HiddenNames() { detail::set_hidden_names_only(true); }
    ~HiddenNames() {
        detail::set_naming_hook({});
        detail::set_hidden_names_only(false);
    }
};

std::span<const std::byte> bytes_of(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

TEST(NewFile, AHiddenFileTakesItsNameOnceWholeAndLeavesNothingElse) {
    HiddenNames hidden;
    TempDir dir;
    auto folder = Directory::open(dir.path());
    ASSERT_TRUE(folder);

    auto file = folder->create_unnamed_file("a.txt");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write_all(bytes_of("whole")));
    const std::vector<std::string> during = names_in(dir.path());
    ASSERT_EQ(during.size(), 1u);
    EXPECT_TRUE(during[0].starts_with(".a.txt.part-")) << during[0];
    std::vector<detail::NamingStep> steps;
    detail::set_naming_hook([&](detail::NamingStep step, int, const std::string& name) {
        EXPECT_EQ(name, during[0]);
        steps.push_back(step);
    });
    ASSERT_TRUE(file->commit());
    detail::set_naming_hook({});
    EXPECT_EQ(steps,
              (std::vector{detail::NamingStep::BeforeCheck, detail::NamingStep::BeforeNaming}));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(read_file(dir / "a.txt"), "whole");

    // Dropped, or refused a name that is taken, it goes.
    ASSERT_TRUE(folder->create_unnamed_file("b.txt"));
    auto late = folder->create_unnamed_file("a.txt");
    ASSERT_TRUE(late);
    ASSERT_TRUE(late->write_all(bytes_of("late")));
    EXPECT_EQ(late->commit(), std::unexpected(EEXIST));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(read_file(dir / "a.txt"), "whole");

    auto newer = folder->create_unnamed_file("a.txt");
    ASSERT_TRUE(newer);
    ASSERT_TRUE(newer->write_all(bytes_of("newer")));
    ASSERT_TRUE(newer->commit_replacing());
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(read_file(dir / "a.txt"), "newer");
}

// Someone who may write the folder renames a link or a file of their own onto the hidden name
// at a step of the naming; the file is then never named with what they put there.
TEST(NewFile, WhatIsPutAtTheHiddenNameIsNeverGivenTheName) {
    struct Case {
        const char* name;
        detail::NamingStep step;
        bool link;       // a symbolic link to a file outside, else a file of their own
        bool replacing;  // commit_replacing over an older file, else commit
        std::optional<std::string> left;  // what is at the name afterwards
    };
    using detail::NamingStep;
    const std::vector<Case> cases = {
        {"a link, before the check", NamingStep::BeforeCheck, true, false, std::nullopt},
        {"a file, before the check", NamingStep::BeforeCheck, false, false, std::nullopt},
        {"a link, between the check and the naming", NamingStep::BeforeNaming, true, false,
         std::nullopt},
        {"a file, between the check and the naming", NamingStep::BeforeNaming, false, false,
         std::nullopt},
        {"a link over an older file, before the check", NamingStep::BeforeCheck, true, true,
         "older"},
        {"a file over an older file, between the check and the naming", NamingStep::BeforeNaming,
         false, true, std::nullopt},
        {"a link over an older file, between the check and the naming", NamingStep::BeforeNaming,
         true, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HiddenNames hidden;
        TempDir dir;
        write_file(dir / "outside/secret", "secret");
        fs::create_directories(dir / "dest");
        if (c.replacing) write_file(dir / "dest/a.txt", "older");
        auto folder = Directory::open(dir / "dest");
        ASSERT_TRUE(folder);
        auto file = folder->create_unnamed_file("a.txt");
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->write_all(bytes_of("mine")));
        bool planted = false;
        detail::set_naming_hook([&](NamingStep step, int folder_fd, const std::string& name) {
            if (step != c.step || planted) return;
            planted = true;
            if (c.link) {
                ASSERT_EQ(::symlinkat((dir / "outside/secret").c_str(), folder_fd, "planted"), 0);
            } else {
                write_file(dir / "dest/planted", "theirs");
            }
            ASSERT_EQ(::renameat(folder_fd, "planted", folder_fd, name.c_str()), 0);
        });
        const auto committed = c.replacing ? file->commit_replacing() : file->commit();
        EXPECT_TRUE(planted);
        EXPECT_EQ(committed, std::unexpected(kReplacedMeanwhile));
        if (c.left) {
            EXPECT_EQ(names_in(dir / "dest"), std::vector<std::string>{"a.txt"});
            EXPECT_EQ(read_file(dir / "dest/a.txt"), *c.left);
        } else {
            EXPECT_TRUE(names_in(dir / "dest").empty());
        }
        EXPECT_EQ(read_file(dir / "outside/secret"), "secret");
    }
    EXPECT_EQ(file_error_text(kReplacedMeanwhile),
              "another file was put in its place before it was named");
}

// Runs `child` in a child process, which ends with its return value as its exit status unless
// a signal ends it first; the child's status as waitpid gives it.
template <class Child>
int status_of_child(Child&& child) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(child());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

TEST(NewFile, SigintAndSigtermRemoveTheHiddenFilesInProgress) {
    for (const int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        TempDir dir;
        const int status = status_of_child([&] {
            // A signal ignored by whoever started the tests is the default again here.
            struct sigaction current {};
            ::sigaction(signal_number, nullptr, &current);
            if (current.sa_handler == SIG_IGN) ::signal(signal_number, SIG_DFL);
            detail::set_hidden_names_only(true);
            auto folder = Directory::open(dir.path());
            if (!folder) return 10;
            auto first = folder->create_unnamed_file("a.bin");
            auto second = folder->create_unnamed_file("b.bin");
            if (!first || !second || !first->write_all(bytes_of("some")) ||
                names_in(dir.path()).size() != 2)
                return 11;
            ::raise(signal_number);
            return 12;
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), signal_number);
        EXPECT_TRUE(names_in(dir.path()).empty());
    }
}

volatile sig_atomic_t handled = 0;

TEST(NewFile, AProgramsOwnHandlingOfTheSignalsIsKept) {
    TempDir dir;
    const int status = status_of_child([&] {
        ::signal(SIGTERM, SIG_IGN);
        ::signal(SIGINT, [](int) { handled = 1; });
        detail::set_hidden_names_only(true);
        auto folder = Directory::open(dir.path());
        if (!folder) return 10;
        auto file = folder->create_unnamed_file("a.bin");
        if (!file) return 11;
        ::raise(SIGTERM);
        ::raise(SIGINT);
        // Both went to the program's own handling, and the file is still in progress.
        if (handled != 1 || names_in(dir.path()).size() != 1) return 12;
        return file->commit() ? 0 : 13;
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.bin"});
}

}  // namespace
}  // namespace zembrix::platform
