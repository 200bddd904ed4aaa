// Pack: entry paths, walk order, links, refusals, report sequences, times and summary line.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <map>

#include "archive/pack.hpp"
#include "core/hex.hpp"
#include "ops_support.hpp"
#include "ordinary_user.hpp"
#include "patience.hpp"
#include "temp_dir.hpp"

namespace zembrix::archive {
namespace {

namespace fs = std::filesystem;
using testing::Lines;
using testing::Recorder;
using testing::TempDir;
using testing::write_file;

using PackRun = testing::OperationRun;

// Runs the pack with recording sinks and without the fifth argument that some tests below pass.
// The result, every progress report and every printed line come back together in one OperationRun.
PackRun run_pack(const fs::path& input, const fs::path& output) {
    return testing::run_operation([&](const ProgressCallback& on_progress, const auto& print) {
        return detail::pack_operation(input, output, on_progress, print);
    });
}

// Entry paths in their stored order, so that an archive can be compared with the order that
// list_in_readdir_order gives for the walk.
std::vector<std::string> entry_paths(const ArchivePayload& payload) {
    std::vector<std::string> paths;
    for (const auto& entry : payload.entries) paths.push_back(entry.metadata.relative_path);
    return paths;
}

// The regular files below `dir` in readdir order, depth first: what the walk must meet.
void list_in_readdir_order(const fs::path& dir, const std::string& prefix,
                           std::vector<std::string>& out) {
    // If the open fails, the ASSERT returns from this void helper and leaves `out` as far as it
    // got.
    DIR* d = ::opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // lstat is used instead of stat, so a link to a folder is not descended into and a link to
        // a file is not listed, which matches the expectation that links leave no trace in the
        // archive.
        ASSERT_EQ(::lstat((dir / name).c_str(), &st), 0);
        // Anything that is neither a folder nor a regular file, such as a FIFO or a socket, is
        // left out of the list.
        if (S_ISDIR(st.st_mode))
            list_in_readdir_order(dir / name, prefix + name + "/", out);
        else if (S_ISREG(st.st_mode))
            out.push_back(prefix + name);
    }
    ::closedir(d);
}

TEST(Pack, SingleFileIsStoredUnderItsFileName) {
    TempDir dir;
    write_file(dir / "docs/report.txt", "quarterly numbers");
    const auto output = dir / "out.zorv";
    const PackRun run = run_pack(dir / "docs/report.txt", output);
    ASSERT_TRUE(run.result) << run.result.error().message();

    auto payload = read_archive(output);
    ASSERT_TRUE(payload);
    ASSERT_EQ(payload->entries.size(), 1u);
    const FileMetadata& file = payload->entries[0].metadata;
    // Only the file name becomes the entry path: the folder above it in the input, docs, is
    // dropped.
    EXPECT_EQ(file.relative_path, "report.txt");
    // 17 is the length of "quarterly numbers": nine letters, one space and seven letters.
    EXPECT_EQ(file.size, 17u);
    EXPECT_EQ(
        hex_text(file.sha256),
        hex_text(sha256_digest(std::as_bytes(std::span(std::string_view("quarterly numbers"))))));
    EXPECT_EQ(payload->metadata.files, std::vector<FileMetadata>{file});
    EXPECT_EQ(payload->metadata.original_size, 17u);
    // The recorded compressed size is the archive file's size less six bytes, the same figure that
    // the summary line below prints.
    EXPECT_EQ(payload->metadata.compressed_size, fs::file_size(output) - 6);

    struct stat st {};
    ASSERT_EQ(::stat((dir / "docs/report.txt").c_str(), &st), 0);
    // The stored time is the whole seconds of the file's modification time.
    EXPECT_EQ(file.modified_unix_seconds, st.st_mtim.tv_sec);

    const std::string shown = (dir / "docs/report.txt").string();
    // One file gives two reports, Packing at count 0 and Packed at count 1, both out of 1 and both
    // naming the input path as it was given.
    EXPECT_EQ(run.reports, (std::vector<ProgressPayload>{{0, 1, "Packing " + shown},
                                                         {1, 1, "Packed " + shown}}));
    EXPECT_EQ(run.lines,
              std::vector<std::string>{"Created " + output.string() + " (1 files, 17 bytes -> " +
                                       std::to_string(fs::file_size(output) - 6) + " bytes)"});
}

TEST(Pack, FolderEntriesFollowTheWalkWithSlashSeparators) {
    TempDir dir;
    const auto input = dir / "in";
    write_file(input / "a.txt", "alpha");
    write_file(input / "sub/b.txt", "beta");
    const auto output = dir / "out.zorv";
    const PackRun run = run_pack(input, output);
    ASSERT_TRUE(run.result) << run.result.error().message();

    std::vector<std::string> expected;
    // The expected order comes from readdir, not from sorting, so the test holds for whatever
    // order the file system lists a.txt and sub in.
    list_in_readdir_order(input, "", expected);
    auto payload = read_archive(output);
    ASSERT_TRUE(payload);
    EXPECT_EQ(entry_paths(*payload), expected);

    // Exactly four reports for two files, naming the walked paths.
    const std::string first = (input / expected[0]).string();
    const std::string second = (input / expected[1]).string();
    // A file's Packing report carries the count of files done before it and its Packed report the
    // count after it, so the second file starts at 1 of 2.
    EXPECT_EQ(run.reports, (std::vector<ProgressPayload>{{0, 2, "Packing " + first},
                                                         {1, 2, "Packed " + first},
                                                         {1, 2, "Packing " + second},
                                                         {2, 2, "Packed " + second}}));
}

TEST(Pack, TrailingSeparatorOnTheInputFolderGivesTheSameEntries) {
    TempDir dir;
    write_file(dir / "in/sub/b.txt", "beta");
    // The trailing slash must not turn into an empty or extra component in any entry path.
    const PackRun run = run_pack(fs::path((dir / "in").string() + "/"), dir / "out.zorv");
    ASSERT_TRUE(run.result) << run.result.error().message();
    auto payload = read_archive(dir / "out.zorv");
    ASSERT_TRUE(payload);
    EXPECT_EQ(entry_paths(*payload), std::vector<std::string>{"sub/b.txt"});
}

TEST(Pack, EmptyFolderGivesAnArchiveOfNoEntriesAndNoReports) {
    TempDir dir;
    fs::create_directory(dir / "empty");
    const auto output = dir / "out.zorv";
    const PackRun run = run_pack(dir / "empty", output);
    ASSERT_TRUE(run.result);
    // With nothing to pack there are no reports, yet the archive and a summary line with 0 files
    // are still written.
    EXPECT_TRUE(run.reports.empty());
    EXPECT_EQ(run.lines,
              std::vector<std::string>{"Created " + output.string() + " (0 files, 0 bytes -> " +
                                       std::to_string(fs::file_size(output) - 6) + " bytes)"});
    auto payload = read_archive(output);
    ASSERT_TRUE(payload);
    EXPECT_TRUE(payload->entries.empty());
}

TEST(Pack, LinksAndEmptyFoldersLeaveNoTrace) {
    TempDir dir;
    const auto input = dir / "in";
    write_file(input / "a.txt", "alpha");
    write_file(dir / "outside/secret.txt", "secret");
    // The empty folders and all three links (to a file, to a folder outside the input, and to
    // nothing) are skipped; only the regular file a.txt gets an entry.
    fs::create_directories(input / "empty/deeper");
    fs::create_symlink("a.txt", input / "link-to-file");
    fs::create_directory_symlink(dir / "outside", input / "link-to-folder");
    fs::create_symlink("missing", input / "dangling");
    const PackRun run = run_pack(input, dir / "out.zorv");
    ASSERT_TRUE(run.result) << run.result.error().message();
    auto payload = read_archive(dir / "out.zorv");
    ASSERT_TRUE(payload);
    EXPECT_EQ(entry_paths(*payload), std::vector<std::string>{"a.txt"});
}

TEST(Pack, InputThatIsALinkToAFolderIsWalked) {
    TempDir dir;
    write_file(dir / "real/a.txt", "alpha");
    fs::create_directory_symlink(dir / "real", dir / "alias");
    // The input itself is a link. Unlike links met during the walk it is followed, and the reports
    // name files through the alias rather than through the real folder.
    const PackRun run = run_pack(dir / "alias", dir / "out.zorv");
    ASSERT_TRUE(run.result) << run.result.error().message();
    auto payload = read_archive(dir / "out.zorv");
    ASSERT_TRUE(payload);
    EXPECT_EQ(entry_paths(*payload), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(run.reports.front().message, "Packing " + (dir / "alias/a.txt").string());
}

TEST(Pack, InputThatIsALinkToAFileIsReadUnderTheLinksName) {
    TempDir dir;
    write_file(dir / "real.txt", "alpha");
    fs::create_symlink(dir / "real.txt", dir / "alias.txt");
    ASSERT_TRUE(run_pack(dir / "alias.txt", dir / "out.zorv").result);
    auto payload = read_archive(dir / "out.zorv");
    ASSERT_TRUE(payload);
    // The entry is named after the link, not after its target, while its size of 5 is that of the
    // target's "alpha".
    ASSERT_EQ(entry_paths(*payload), std::vector<std::string>{"alias.txt"});
    EXPECT_EQ(payload->entries[0].metadata.size, 5u);
}

TEST(Pack, WhatIsSwappedForALinkAfterTheWalkIsNotReadThroughIt) {
    struct Case {
        const char* name;
        const char* swapped;  // below the input, replaced by a link to the same below `outside`
        const char* failing;  // the walked file that fails to open
    };
    const std::vector<Case> cases = {
        {"the file itself", "d", "d"},
        {"a folder above the file", "sub", "sub/passwd"},
        {"a folder two levels above the file", "sub", "sub/deeper/passwd"},
    };
    // Each case writes the same relative path below `in` and below `outside`, so a pack that
    // followed the swapped-in link would read "secret" instead of failing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto input = dir / "in";
        write_file(input / c.failing, "walked");
        write_file(dir / "outside" / c.failing, "secret");
        const auto run =
            testing::run_operation([&](const ProgressCallback& on_progress, const auto& print) {
                // The fifth argument runs once the walk has listed the file. Here it replaces
                // either the file or a folder above it with a link to the same name below outside.
                return detail::pack_operation(input, dir / "out.zorv", on_progress, print, [&] {
                    fs::remove_all(input / c.swapped);
                    fs::create_symlink(dir / "outside" / c.swapped, input / c.swapped);
                });
            });
        ASSERT_FALSE(run.result);
        EXPECT_EQ(run.result.error().message(), "failed to open " + (input / c.failing).string());
        // In all three cases the cause is ELOOP's text, whether the link is the file itself or a
        // folder one or two levels above it.
        EXPECT_EQ(run.result.error().causes(), std::vector<std::string>{os_error_text(ELOOP)});
        // A failed pack leaves no archive behind.
        EXPECT_FALSE(fs::exists(dir / "out.zorv"));
    }
}

// One refusal. `setup` builds the temporary folder, `input` and `output` are relative to that
// folder, and a "{}" in `expected` stands for the folder's path.
struct RefusalCase {
    const char* name;
    std::function<void(const TempDir&)> setup;
    const char* input;
    const char* output;
    std::string expected;  // relative to the temporary folder
};

TEST(Pack, RefusalsComeFirstAndWriteNothing) {
    // The first case checks the order of the checks: the missing input is reported even though the
    // output already exists.
    const std::vector<RefusalCase> cases = {
        {"missing input before existing output",
         [](const TempDir& d) { write_file(d / "out", ""); }, "missing", "out",
         "input path does not exist: {}/missing"},
        {"existing output file",
         [](const TempDir& d) {
             write_file(d / "in/a.txt", "a");
             write_file(d / "out", "keep");
         },
         "in", "out", "refusing to overwrite existing file: {}/out"},
        {"existing output folder, even empty",
         [](const TempDir& d) {
             write_file(d / "in/a.txt", "a");
             fs::create_directory(d / "out");
         },
         "in", "out", "refusing to overwrite existing file: {}/out"},
        {"output that is a link to a file",
         [](const TempDir& d) {
             write_file(d / "in/a.txt", "a");
             write_file(d / "target", "keep");
             fs::create_symlink(d / "target", d / "out");
         },
         "in", "out", "refusing to overwrite existing file: {}/out"},
        {"non-UTF-8 name inside the folder",
         [](const TempDir& d) { write_file(d / "in" / "bad\xFFname", "a"); }, "in", "out",
         "archive paths must be valid UTF-8"},
        {"single input file whose name is not UTF-8",
         [](const TempDir& d) { write_file(d / "bad\xFEname", "a"); }, "bad\xFEname", "out",
         "input file name is not valid UTF-8"},
        {"file name with a backslash root",
         [](const TempDir& d) { write_file(d / "in" / "\\escape", "a"); }, "in", "out",
         "path traversal detected in archive entry: \\escape"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.setup(dir);
        // symlink_status is used so that a link at the output counts as existing even when it
        // dangles.
        const bool output_existed = fs::exists(fs::symlink_status(dir / c.output));
        const std::string before =
            fs::is_regular_file(dir / c.output) ? testing::read_file(dir / c.output) : "";
        const PackRun run = run_pack(dir / c.input, dir / c.output);
        ASSERT_FALSE(run.result);
        std::string expected = c.expected;
        // Only the first "{}" is replaced, which is enough for these messages.
        if (const auto at = expected.find("{}"); at != std::string::npos)
            expected.replace(at, 2, dir.path().string());
        EXPECT_EQ(run.result.error().message(), expected);
        // Refusals carry a message but no causes, and print no summary line.
        EXPECT_TRUE(run.result.error().causes().empty());
        EXPECT_TRUE(run.lines.empty());
        // An output that existed must keep its bytes. One that did not exist must still not exist
        // afterwards, not even as a link.
        if (output_existed) {
            if (fs::is_regular_file(dir / c.output)) {
                EXPECT_EQ(testing::read_file(dir / c.output), before);
            }
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir / c.output)));
        }
    }
}

TEST(Pack, TwoFilesUnderOneEntryPathAreRefusedBeforeAnyIsRead) {
    struct Case {
        const char* name;
        // Below the input, each with the entry path it gets.
        std::map<std::string, std::string> files;
    };
    // Names holding backslashes are single files on disk. In entry paths, though, a backslash
    // separates components and a "." component is dropped, so the files ".\\x" and "x" both become
    // x.
    const std::vector<Case> cases = {
        {"a name holding a dot component", {{"x", "x"}, {".\\x", "x"}}},
        {"a name holding a separator beside the folder", {{"sub\\y", "sub/y"}, {"sub/y", "sub/y"}}},
        {"several shared paths among others",
         {{"a", "a"},
          {".\\a", "a"},
          {"b", "b"},
          {".\\b", "b"},
          {".\\.\\b", "b"},
          {"c", "c"},
          {"d/e", "d/e"},
          {"d\\e", "d/e"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto input = dir / "in";
        // Each file holds its own on-disk name. The entry path is used only below, to find the
        // collision.
        for (const auto& [file, entry] : c.files) write_file(input / file, file);
        std::vector<std::string> walked;
        list_in_readdir_order(input, "", walked);
        ASSERT_EQ(walked.size(), c.files.size());
        // The first file in walk order whose entry path an earlier one has, and that one.
        std::map<std::string, std::size_t> first_with;
        std::size_t first = 0, second = 0;
        for (std::size_t i = 0; i < walked.size(); ++i) {
            // try_emplace keeps the first walk index for each entry path, and a failed insert
            // hands back that earlier index. In the third case, if the walk meets .\a before a,
            // then `first` is the index of .\a and `second` that of a.
            const auto [at, inserted] = first_with.try_emplace(c.files.at(walked[i]), i);
            if (inserted) continue;
            first = at->second;
            second = i;
            break;
        }
        // `second` stays 0 only when no two files share an entry path, so this checks the table
        // itself; `first` may rightly be 0.
        ASSERT_GT(second, 0u);
        const PackRun run = run_pack(input, dir / "out.zorv");
        ASSERT_FALSE(run.result);
        // The message names the shared entry path, then the earlier file and the later one in walk
        // order, both as full input paths.
        EXPECT_EQ(run.result.error().message(), "two files would be stored as " +
                                                    c.files.at(walked[second]) + ": " +
                                                    (input / walked[first]).string() + " and " +
                                                    (input / walked[second]).string());
        EXPECT_TRUE(run.result.error().causes().empty());
        // No reports means the clash is found before any file is read.
        EXPECT_TRUE(run.reports.empty());
        EXPECT_TRUE(run.lines.empty());
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "out.zorv")));
    }
}

TEST(Pack, FilesWithoutAnEntryPathShareNoneAndFailAfterTheirRead) {
    // Neither non-UTF-8 name can be stored, so they share no entry path: the first of them
    // fails the pack in its turn, after its read, with its own error.
    TempDir dir;
    write_file(dir / "in/x", "x");
    write_file(dir / "in" /
                   "bad\xFF"
                   "1",
               "1");
    write_file(dir / "in" /
                   "bad\xFF"
                   "2",
               "2");
    const PackRun run = run_pack(dir / "in", dir / "out.zorv");
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().message(), "archive paths must be valid UTF-8");
    ASSERT_EQ(run.reports.size() % 2, 1u);
    // Either bad file may be walked first, so only their common prefix is checked. The odd report
    // count means this last Packing report has no Packed after it.
    EXPECT_TRUE(run.reports.back().message.starts_with("Packing " + (dir / "in/bad").string()));
    EXPECT_FALSE(fs::exists(dir / "out.zorv"));
}

TEST(Pack, ExistingOutputIsRefusedBeforeAnyFileIsRead) {
    TempDir dir;
    write_file(dir / "in/a.txt", "a");
    write_file(dir / "out", "");
    const PackRun run = run_pack(dir / "in", dir / "out");
    ASSERT_FALSE(run.result);
    // With no reports at all, the existing output was refused before the first file was read.
    EXPECT_TRUE(run.reports.empty());
}

// Binds a Unix socket at `path` (nothing listens on it); returns its descriptor.
int bind_socket(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for the terminating null in sun_path, hence >= rather than >. Any
    // failure aborts the whole test binary.
    if (fd < 0 || path.native().size() >= sizeof address.sun_path) std::abort();
    std::strcpy(address.sun_path, path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
    // The descriptor goes back to the caller, which closes it.
    return fd;
}

struct SpecialFileCase {
    const char* name;
    // Makes the special file below `dir`; returns the input to pack and the path that fails.
    std::function<std::pair<fs::path, fs::path>(const TempDir&)> setup;
};

TEST(Pack, SpecialFilesFailToOpenWithoutBlocking) {
    std::vector<int> sockets;
    // The socket case captures `sockets` by reference so that its descriptors can be closed after
    // every case has run.
    const std::vector<SpecialFileCase> cases = {
        {"FIFO in the folder",
         [](const TempDir& d) {
             write_file(d / "in/a.txt", "a");
             if (::mkfifo((d / "in/fifo").c_str(), 0600) != 0) std::abort();
             // The FIFO has no writer, so a plain open for reading would block; the pack has to
             // refuse it without waiting.
             return std::pair{d / "in", d / "in/fifo"};
         }},
        {"socket in the folder",
         [&](const TempDir& d) {
             write_file(d / "in/a.txt", "a");
             sockets.push_back(bind_socket(d / "in/sock"));
             return std::pair{d / "in", d / "in/sock"};
         }},
        {"FIFO as the input",
         [](const TempDir& d) {
             if (::mkfifo((d / "fifo").c_str(), 0600) != 0) std::abort();
             return std::pair{d / "fifo", d / "fifo"};
         }},
        {"device as the input",
         [](const TempDir&) {
             // A character device opens fine, but reading it would yield zeros without end.
             return std::pair{fs::path("/dev/zero"), fs::path("/dev/zero")};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto [input, special] = c.setup(dir);
        auto pending = std::async(std::launch::async,
                                  [&, input = input] { return run_pack(input, dir / "out.zorv"); });
        if (pending.wait_for(testing::kPatience) != std::future_status::ready) {
            // Give a blocked reader its end of file so that the test can finish.
            const int writer = ::open(special.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
            FAIL() << "pack blocked on " << special;
        }
        const PackRun run = pending.get();
        ASSERT_FALSE(run.result);
        // Each special file fails at its open, whether it is the input itself or is met inside the
        // folder.
        EXPECT_EQ(run.result.error().message(), "failed to open " + special.string());
        EXPECT_EQ(run.result.error().causes(), std::vector<std::string>{"not a regular file"});
        EXPECT_EQ(run.reports.back().message, "Packing " + special.string());
        // An odd number of reports means the failing file's Packing report was the last one made.
        EXPECT_EQ(run.reports.size() % 2, 1u);
        EXPECT_FALSE(fs::exists(dir / "out.zorv"));
    }
    for (const int fd : sockets) ::close(fd);
}

TEST(Pack, FileThatCannotBeReadFailsWithTheReadContext) {
    TempDir dir;
    // Reading a process's memory file from offset 0 fails, though opening it works.
    const PackRun run = run_pack("/proc/self/mem", dir / "out.zorv");
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().message(), "failed to read /proc/self/mem");
    EXPECT_EQ(run.result.error().causes(),
              std::vector<std::string>{"Input/output error (os error 5)"});
    EXPECT_EQ(run.reports, (std::vector<ProgressPayload>{{0, 1, "Packing /proc/self/mem"}}));
}

TEST(Pack, FolderThatCannotBeListedIsAWalkError) {
    TempDir dir;
    write_file(dir / "in/locked/a.txt", "a");
    // The pack runs through as_ordinary_user while the folder grants nothing. The permissions are
    // put back before any assertion, so a failing ASSERT cannot leave the folder locked.
    fs::permissions(dir / "in/locked", fs::perms::none);
    PackRun run;
    testing::as_ordinary_user([&] { run = run_pack(dir / "in", dir / "out.zorv"); });
    fs::permissions(dir / "in/locked", fs::perms::owner_all);
    ASSERT_FALSE(run.result);
    // The message embeds the operating system's error text, and the single cause repeats it.
    EXPECT_EQ(run.result.error().message(), "IO error for operation on " +
                                                (dir / "in/locked").string() +
                                                ": Permission denied (os error 13)");
    EXPECT_EQ(run.result.error().causes(),
              std::vector<std::string>{"Permission denied (os error 13)"});
    // The walk fails before any file is reported.
    EXPECT_TRUE(run.reports.empty());
}

TEST(Pack, OutputThatAppearsDuringThePackIsRefusedAndKept) {
    struct Case {
        const char* name;
        // Makes something appear at `output`; `target` is where the link case points.
        std::function<void(const fs::path& output, const fs::path& target)> appear;
    };
    const std::vector<Case> cases = {
        {"a file", [](const fs::path& output, const fs::path&) { write_file(output, "keep"); }},
        {"a link to a file that does not exist yet",
         [](const fs::path& output, const fs::path& target) {
             fs::create_symlink(target, output);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / "in/a.txt", "a");
        const auto output = dir / "out.zorv";
        // The output is looked for before the walk; it appears while the file is read.
        const auto run = testing::run_operation([&](const ProgressCallback&, const auto& print) {
            return detail::pack_operation(
                dir / "in", output,
                [&](const ProgressPayload& p) {
                    // The report at count 0 comes after the output was checked and before the
                    // first file is read, so the output appears in between.
                    if (p.current == 0) c.appear(output, dir / "target");
                },
                print);
        });
        ASSERT_FALSE(run.result);
        EXPECT_EQ(run.result.error().message(),
                  "refusing to overwrite existing file: " + output.string());
        EXPECT_TRUE(run.lines.empty());
        // In the link case the pack must not have written through the link, so its target must
        // still not exist. Otherwise the file written here must still hold "keep".
        if (fs::is_symlink(fs::symlink_status(output)))
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "target")));
        else
            EXPECT_EQ(testing::read_file(output), "keep");
    }
}

TEST(Pack, OutputParentFoldersAreCreated) {
    TempDir dir;
    write_file(dir / "a.txt", "a");
    // Neither new nor deeper exists beforehand.
    const PackRun run = run_pack(dir / "a.txt", dir / "new/deeper/out.zorv");
    ASSERT_TRUE(run.result) << run.result.error().message();
    EXPECT_TRUE(fs::is_regular_file(dir / "new/deeper/out.zorv"));
}

TEST(Pack, OutputInsideTheInputFolderIsNotPackedIntoItself) {
    TempDir dir;
    write_file(dir / "in/a.txt", "a");
    // The output lies inside the walked folder, yet only a.txt is stored.
    ASSERT_TRUE(run_pack(dir / "in", dir / "in/out.zorv").result);
    auto payload = read_archive(dir / "in/out.zorv");
    ASSERT_TRUE(payload);
    EXPECT_EQ(entry_paths(*payload), std::vector<std::string>{"a.txt"});
}

TEST(Pack, ModificationTimes) {
    TempDir dir;
    write_file(dir / "old.txt", "o");
    write_file(dir / "new.txt", "n");
    const auto set_time = [](const fs::path& p, time_t seconds, long nanos) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanos}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    };
    // -86400 is one day before the epoch. A time before the epoch is read as no time.
    set_time(dir / "old.txt", -86400, 0);
    // 1234567890 seconds with 999999999 nanoseconds gives 1234567890: the fraction is cut off, not
    // rounded up.
    set_time(dir / "new.txt", 1234567890, 999999999);
    EXPECT_EQ(file_modified_unix_seconds(dir / "old.txt"), std::nullopt);
    EXPECT_EQ(file_modified_unix_seconds(dir / "new.txt"), 1234567890);
    // A missing file also gives no time rather than an error.
    EXPECT_EQ(file_modified_unix_seconds(dir / "missing"), std::nullopt);

    ASSERT_TRUE(run_pack(dir / "old.txt", dir / "old.zorv").result);
    auto payload = read_archive(dir / "old.zorv");
    ASSERT_TRUE(payload);
    // The time before the epoch goes into the archive as no time.
    EXPECT_EQ(payload->entries[0].metadata.modified_unix_seconds, std::nullopt);
}

TEST(Pack, EveryEntryKeepsItsBytesWithAndWithoutATime) {
    // Entries without a time have a shorter header, which moves the data read behind it.
    TempDir dir;
    std::map<std::string, std::string> contents;
    // Sizes run from 0 bytes for f0 to 38,883 bytes for f39 (39 × 997), each file filled with one
    // letter.
    for (int i = 0; i < 40; ++i) {
        const std::string name = "f" + std::to_string(i);
        contents[name] =
            std::string(static_cast<std::size_t>(i * 997), static_cast<char>('a' + i % 26));
        write_file(dir / "in" / name, contents[name]);
        // Every third file, f0, f3 and so on up to f39, fourteen files in all, gets a time before
        // the epoch and is therefore stored without one.
        if (i % 3 == 0) {
            const struct timespec times[2] = {{0, UTIME_OMIT}, {-5, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "in" / name).c_str(), times, 0), 0);
        }
    }
    ASSERT_TRUE(run_pack(dir / "in", dir / "out.zorv").result);
    auto payload = read_archive(dir / "out.zorv");
    ASSERT_TRUE(payload);
    ASSERT_EQ(payload->entries.size(), contents.size());
    for (const PackedEntry& entry : payload->entries) {
        const std::string& name = entry.metadata.relative_path;
        const std::string data(reinterpret_cast<const char*>(entry.data.data()), entry.data.size());
        EXPECT_EQ(data, contents[name]) << name;
        EXPECT_EQ(entry.metadata.sha256, sha256_digest(entry.data)) << name;
        // The number after "f" in the name tells whether the file was given a time before the
        // epoch.
        EXPECT_EQ(entry.metadata.modified_unix_seconds.has_value(),
                  std::stoi(name.substr(1)) % 3 != 0);
    }
}

// A tree of many small files in many folders, spanning many of the runs that are read ahead,
// with larger files among them that are read in place, some without a time, and empty ones.
std::map<std::string, std::string> write_wide_tree(const fs::path& input) {
    std::map<std::string, std::string> contents;
    // One byte under 64 KiB, exactly 64 KiB, one byte over it, and 3 MiB.
    const std::vector<std::size_t> large = {(64 << 10) - 1, 64 << 10, (64 << 10) + 1, 3 << 20};
    // 30 folders of 40 files make 1,200 files. Folders 0, 4, 8 and so on up to 28 hold theirs one
    // level deeper.
    for (int folder = 0; folder < 30; ++folder) {
        const std::string prefix =
            "d" + std::to_string(folder) + (folder % 4 == 0 ? "/deeper/" : "/");
        for (int i = 0; i < 40; ++i) {
            const std::string name = prefix + "f" + std::to_string(i);
            // k numbers the files 0 to 1199 across the tree. When k % 97 == 5 the file takes a
            // large size chosen by k % 4, so k = 5 gives 65,536 bytes and k = 102 gives 65,537.
            // Otherwise k % 7 == 0 gives an empty file and any other k gives k % 500 bytes; for
            // example k = 8 gives 8 bytes.
            const int k = folder * 40 + i;
            const std::size_t size = k % 97 == 5
                                         ? large[static_cast<std::size_t>(k) % large.size()]
                                         : static_cast<std::size_t>(k % 7 == 0 ? 0 : k % 500);
            std::string data(size, static_cast<char>('a' + k % 26));
            // The first byte is set from k so that files of the same size and letter still differ.
            if (!data.empty()) data[0] = static_cast<char>(k);
            write_file(input / name, data);
            // Every eleventh k gets a time of -5 seconds, which is stored as no time.
            if (k % 11 == 0) {
                const struct timespec times[2] = {{0, UTIME_OMIT}, {-5, 0}};
                if (::utimensat(AT_FDCWD, (input / name).c_str(), times, 0) != 0) std::abort();
            }
            contents[name] = std::move(data);
        }
    }
    return contents;
}

TEST(Pack, ManySmallAndLargeFilesKeepTheirWalkOrderBytesTimesAndReports) {
    TempDir dir;
    const auto input = dir / "in";
    const auto contents = write_wide_tree(input);
    const PackRun run = run_pack(input, dir / "out.zorv");
    ASSERT_TRUE(run.result) << run.result.error().message();

    std::vector<std::string> walked;
    list_in_readdir_order(input, "", walked);
    const std::uint64_t n = walked.size();
    std::vector<ProgressPayload> reports;
    // The expected reports: for file i of n, Packing at count i and then Packed at count i + 1.
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::string shown = (input / walked[i]).string();
        reports.push_back({i, n, "Packing " + shown});
        reports.push_back({i + 1, n, "Packed " + shown});
    }
    EXPECT_EQ(run.reports, reports);

    auto payload = read_archive(dir / "out.zorv");
    ASSERT_TRUE(payload);
    EXPECT_EQ(entry_paths(*payload), walked);
    // The files list must agree with what file_list_from_entries derives from the entries.
    EXPECT_EQ(payload->metadata.files, file_list_from_entries(payload->entries));
    std::uint64_t total = 0;
    for (const PackedEntry& entry : payload->entries) {
        const std::string& name = entry.metadata.relative_path;
        const std::string data(reinterpret_cast<const char*>(entry.data.data()), entry.data.size());
        ASSERT_EQ(data, contents.at(name)) << name;
        EXPECT_EQ(entry.metadata.size, data.size()) << name;
        EXPECT_EQ(entry.metadata.sha256, sha256_digest(entry.data)) << name;
        struct stat st {};
        ASSERT_EQ(::stat((input / name).c_str(), &st), 0);
        // A negative modification time is expected as no time, and any other as its whole seconds.
        EXPECT_EQ(
            entry.metadata.modified_unix_seconds,
            st.st_mtim.tv_sec < 0 ? std::nullopt : std::optional<std::int64_t>(st.st_mtim.tv_sec))
            << name;
        total += data.size();
    }
    // original_size is the sum of all the stored data sizes.
    EXPECT_EQ(payload->metadata.original_size, total);
}

TEST(Pack, FirstFileToFailInWalkOrderWinsOverLaterOnes) {
    // Both files fail after the walk, one early and one much later in walk order, each in its
    // own way; whichever is met first while reading ahead, the earlier one is reported.
    enum class Fault { Removed, Fifo, Link };
    struct Case {
        const char* name;
        std::size_t early, late;  // positions in walk order
        Fault early_fault, late_fault;
    };
    // Of the 1,200 files, positions 3 and 1100 lie far apart, 130 and 140 lie close together, and
    // 0 and 1199 sit at the two ends.
    const std::vector<Case> cases = {
        {"removed early, FIFO late", 3, 1100, Fault::Removed, Fault::Fifo},
        {"FIFO early, removed late", 3, 1100, Fault::Fifo, Fault::Removed},
        {"link early, removed late", 700, 1150, Fault::Link, Fault::Removed},
        {"both in one run", 130, 140, Fault::Removed, Fault::Link},
        {"the very first and the very last", 0, 1199, Fault::Fifo, Fault::Fifo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto input = dir / "in";
        write_wide_tree(input);
        write_file(dir / "outside", "secret");
        std::vector<std::string> walked;
        list_in_readdir_order(input, "", walked);
        ASSERT_EQ(walked.size(), 1200u);
        // Every fault first removes the file. Removed leaves it missing, Fifo puts a FIFO in its
        // place, and Link puts a link to the outside file there.
        const auto apply = [&](std::size_t at, Fault fault) {
            const fs::path path = input / walked[at];
            fs::remove(path);
            if (fault == Fault::Fifo && ::mkfifo(path.c_str(), 0600) != 0) std::abort();
            if (fault == Fault::Link) fs::create_symlink(dir / "outside", path);
        };
        const auto run =
            testing::run_operation([&](const ProgressCallback& on_progress, const auto& print) {
                // The faults are applied after the walk, so both paths are still listed and fail
                // only when they are opened.
                return detail::pack_operation(input, dir / "out.zorv", on_progress, print, [&] {
                    apply(c.early, c.early_fault);
                    apply(c.late, c.late_fault);
                });
            });
        ASSERT_FALSE(run.result);
        const std::string early = (input / walked[c.early]).string();
        EXPECT_EQ(run.result.error().message(), "failed to open " + early);
        // The expected cause follows the early fault: a FIFO is not a regular file, a missing file
        // gives ENOENT's text, and a link gives ELOOP's.
        const std::string cause = c.early_fault == Fault::Fifo      ? "not a regular file"
                                  : c.early_fault == Fault::Removed ? os_error_text(ENOENT)
                                                                    : os_error_text(ELOOP);
        EXPECT_EQ(run.result.error().causes(), std::vector<std::string>{cause});
        // Reports stop at the early file's Packing report: two for each of the `early` files
        // before it, plus one. For early = 700 that is 1,401 reports.
        ASSERT_EQ(run.reports.size(), 2 * c.early + 1);
        // The last report counts the files done before the early one, out of all 1,200.
        EXPECT_EQ(run.reports.back(), (ProgressPayload{c.early, 1200, "Packing " + early}));
        EXPECT_FALSE(fs::exists(dir / "out.zorv"));
    }
}

// `change` is applied to the file between its two reads; `size` is the file's length in bytes.
struct ChangeCase {
    const char* name;
    std::size_t size;
    std::function<void(const fs::path&)> change;
    bool fails;  // else the first read's bytes are what is stored
};

TEST(Pack, AFileThatChangesBetweenItsTwoReadsFailsThePack) {
    // Every file is read once for its digest and again into the payload; a small one is kept
    // from its first read. The change comes after the last report, between the two reads.
    constexpr std::size_t kLarge = (3 << 20) + 77;
    // Rewrites one byte in place and keeps the file's size.
    const auto rewrite = [](const fs::path& file, std::size_t at, char c) {
        std::string bytes = testing::read_file(file);
        bytes[at] = c;
        write_file(file, bytes);
    };
    // kLarge is 3 MiB plus 77, that is 3,145,805 bytes. Byte (1 << 20) + 5 is byte 1,048,581, and
    // kLarge - 1 is the last byte.
    const std::vector<ChangeCase> cases = {
        {"a large file's byte in its second chunk", kLarge,
         [&](const fs::path& f) { rewrite(f, (1 << 20) + 5, '#'); }, true},
        {"a large file's last byte", kLarge,
         [&](const fs::path& f) { rewrite(f, kLarge - 1, '#'); }, true},
        {"a large file grown", kLarge,
         [](const fs::path& f) { std::ofstream(f, std::ios::app) << "more"; }, true},
        {"a large file cut short", kLarge,
         [](const fs::path& f) { fs::resize_file(f, kLarge - 1); }, true},
        {"a large file replaced by another of its size", kLarge,
         [](const fs::path& f) {
             // The replacement has the same size but other bytes and is renamed over the file, so
             // a size check alone would miss the change.
             write_file(f.parent_path() / "other", std::string(kLarge, 'o'));
             fs::rename(f.parent_path() / "other", f);
         },
         true},
        {"a small file, kept from its first read", 5000,
         [&](const fs::path& f) { rewrite(f, 10, '#'); }, false},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string content(c.size, '\0');
        // The content cycles through 23 letters, so a '#' written at any position is a real
        // change.
        for (std::size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<char>('a' + i % 23);
        write_file(dir / "in/before.txt", "before");
        write_file(dir / "in/file.bin", content);
        write_file(dir / "in/after.txt", "after");
        std::vector<std::string> walked;
        list_in_readdir_order(dir / "in", "", walked);
        // The last Packed report in walk order comes after every file's first read, so a change
        // made there falls between file.bin's two reads.
        const std::string last = "Packed " + (dir / "in" / walked.back()).string();
        const auto run = testing::run_operation([&](const ProgressCallback&, const auto& print) {
            return detail::pack_operation(
                dir / "in", dir / "out.zorv",
                [&](const ProgressPayload& p) {
                    if (p.message == last) c.change(dir / "in/file.bin");
                },
                print);
        });
        if (c.fails) {
            ASSERT_FALSE(run.result);
            // The error names the changed file and gives a single cause.
            EXPECT_EQ(run.result.error(), Error("failed to read " + (dir / "in/file.bin").string(),
                                                {"the file changed while it was being packed"}));
            EXPECT_FALSE(fs::exists(dir / "out.zorv"));
            // Only `in` remains in the temporary folder: neither a partial archive nor any other
            // file was left beside it.
            EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
                      1)
                << "something was left beside the input";
            continue;
        }
        ASSERT_TRUE(run.result) << run.result.error().message();
        auto payload = read_archive(dir / "out.zorv");
        ASSERT_TRUE(payload);
        for (const PackedEntry& entry : payload->entries) {
            EXPECT_EQ(entry.metadata.sha256, sha256_digest(entry.data))
                << entry.metadata.relative_path;
            // For the small file, the stored bytes are the original content, not the rewritten
            // ones.
            if (entry.metadata.relative_path == "file.bin") {
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry.data.data()),
                                      entry.data.size()),
                          content);
            }
        }
    }
}

TEST(Pack, ASparseFileIsStoredWithItsHolesAsZerosAndAHoleFilledMeanwhileIsSeen) {
    // Holes are hashed and stored as the zeros they read as, without being read.
    constexpr std::size_t kSize = 5u << 20;
    // Makes a file of 5 MiB, 5,242,880 bytes, in which only the 13 bytes at 3 MiB (3,145,728) are
    // written; the rest stays a hole.
    const auto sparse = [&](const fs::path& path) {
        write_file(path, "");
        fs::resize_file(path, kSize);
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(3 << 20);
        f << "in the middle";
    };
    std::string expected(kSize, '\0');
    // The expected bytes are all zeros except those 13.
    expected.replace(3 << 20, 13, "in the middle");
    for (const bool filled : {false, true}) {
        SCOPED_TRACE(filled ? "a hole filled between the reads" : "as it is");
        TempDir dir;
        sparse(dir / "in/disk.img");
        const auto run = testing::run_operation([&](const ProgressCallback&, const auto& print) {
            return detail::pack_operation(
                dir / "in", dir / "out.zorv",
                [&](const ProgressPayload& p) {
                    // Count 1 is the single file's Packed report, so writing at 1 MiB fills part
                    // of a hole between the file's two reads.
                    if (!filled || p.current != 1) return;
                    std::fstream f(dir / "in/disk.img",
                                   std::ios::in | std::ios::out | std::ios::binary);
                    f.seekp(1 << 20);
                    f << "x";
                },
                print);
        });
        if (filled) {
            ASSERT_FALSE(run.result);
            // The filled hole must be seen as a change even though the pack did not read the
            // holes.
            EXPECT_EQ(run.result.error().causes(),
                      std::vector<std::string>{"the file changed while it was being packed"});
            continue;
        }
        ASSERT_TRUE(run.result) << run.result.error().message();
        auto payload = read_archive(dir / "out.zorv");
        ASSERT_TRUE(payload);
        ASSERT_EQ(payload->entries.size(), 1u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload->entries[0].data.data()),
                              payload->entries[0].data.size()),
                  expected);
        EXPECT_EQ(payload->entries[0].metadata.sha256, sha256_digest(payload->entries[0].data));
    }
}

TEST(Pack, FileWhoseSizeIsNotKnownAheadIsReadWhole) {
    // The system reports no size for its own files; their bytes come only by reading.
    TempDir dir;
    // The test and the pack run in one process, so /proc/self names the same process for both.
    const std::string expected = testing::read_file("/proc/self/mountinfo");
    ASSERT_GT(expected.size(), 0u);
    ASSERT_TRUE(run_pack("/proc/self/mountinfo", dir / "out.zorv").result);
    auto payload = read_archive(dir / "out.zorv");
    ASSERT_TRUE(payload);
    ASSERT_EQ(payload->entries.size(), 1u);
    // The size comes from the bytes actually read, since none was known ahead.
    EXPECT_EQ(payload->entries[0].metadata.size, expected.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload->entries[0].data.data()),
                          payload->entries[0].data.size()),
              expected);
}

struct EntryPathCase {
    std::string relative;
    std::string expected;  // the entry path, or the error text
    bool ok;
};

TEST(ArchiveEntryPath, SplitsOnBothSeparatorsAndRefusesEscapes) {
    // The cases show that "", "." and "./." are empty once "." components are dropped, that
    // "a//b/" becomes a/b, and that a colon is refused in the first component, as the C: cases
    // are, but kept in a later one, as in x/a:b.
    const std::vector<EntryPathCase> cases = {
        {"a.txt", "a.txt", true},
        {"sub/b.txt", "sub/b.txt", true},
        {"sub\\b.txt", "sub/b.txt", true},
        {"./a/./b", "a/b", true},
        {"a//b/", "a/b", true},
        {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt", true},
        {"x/a:b", "x/a:b", true},
        {"a:b", "path traversal detected in archive entry: a:b", false},
        {"", "archive entry path cannot be empty", false},
        {".", "archive entry path cannot be empty", false},
        {"./.", "archive entry path cannot be empty", false},
        {"..", "path traversal detected in archive entry: ..", false},
        {"a/../b", "path traversal detected in archive entry: a/../b", false},
        {"a\\..\\b", "path traversal detected in archive entry: a\\..\\b", false},
        {"/etc/passwd", "path traversal detected in archive entry: /etc/passwd", false},
        {"\\etc", "path traversal detected in archive entry: \\etc", false},
        {"C:", "path traversal detected in archive entry: C:", false},
        {"C:a.txt", "path traversal detected in archive entry: C:a.txt", false},
        {"c:\\a.txt", "path traversal detected in archive entry: c:\\a.txt", false},
        {"\\\\server\\share\\a", "path traversal detected in archive entry: \\\\server\\share\\a",
         false},
        {"//server/share/a", "path traversal detected in archive entry: //server/share/a", false},
        {"\\\\?\\C:\\a", "path traversal detected in archive entry: \\\\?\\C:\\a", false},
        {"bad\xFF/x", "archive paths must be valid UTF-8", false},
        // Components are judged in order: the first bad one decides.
        {"bad\xFF/../x", "archive paths must be valid UTF-8", false},
        {"../bad\xFF", "path traversal detected in archive entry: ../bad\xEF\xBF\xBD", false},
    };
    for (const auto& c : cases) {
        // A success is compared by its entry path and a failure by its message; the ASSERT stops
        // the run at the first case whose outcome is wrong.
        const auto result = archive_entry_path(c.relative);
        ASSERT_EQ(result.has_value(), c.ok) << c.relative;
        EXPECT_EQ(c.ok ? *result : result.error().message(), c.expected) << c.relative;
    }
}

TEST(CollectInputFiles, SingleFileAsGivenAndMissingFolderAsWalkError) {
    TempDir dir;
    write_file(dir / "a.txt", "a");
    // A single file comes back as the one path it was given; it is not walked.
    auto one = collect_input_files(dir / "a.txt");
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, std::vector<fs::path>{dir / "a.txt"});

    auto missing = collect_input_files(dir / "missing");
    ASSERT_FALSE(missing);
    // A missing input is a walk error: the operating system's text appears in the message and
    // again as the one cause.
    EXPECT_EQ(missing.error().message(), "IO error for operation on " + (dir / "missing").string() +
                                             ": No such file or directory (os error 2)");
    EXPECT_EQ(missing.error().causes(),
              std::vector<std::string>{"No such file or directory (os error 2)"});
}

}  // namespace
}  // namespace zembrix::archive
