// Unpack: one row per attack that meets the destination on disk, report sequences, times,
// modes and what stays on disk after a failure (the archive's own faults: rules_test.cpp).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <set>
#include <string_view>

#include "extraction/unpack.hpp"
#include "ops_support.hpp"
#include "patience.hpp"
#include "temp_dir.hpp"

namespace zembrix::extraction {
namespace {

namespace fs = std::filesystem;
using testing::EntrySpec;
using testing::filled;
using testing::Lines;
using testing::Recorder;
using testing::TempDir;
using testing::write_archive;
using testing::write_file;

using UnpackRun = testing::OperationRun;

// Runs unpack through run_operation, which collects the result, every progress report and every
// printed line into one UnpackRun.
UnpackRun run_unpack(const fs::path& archive, const fs::path& destination) {
    return testing::run_operation([&](const ProgressCallback& on_progress, const auto& print) {
        return detail::unpack_operation(archive, destination, on_progress, print);
    });
}

// Uses symlink_status so that a link, even a dangling one, counts as existing and is never
// followed.
bool exists_no_follow(const fs::path& p) {
    return fs::exists(fs::symlink_status(p));
}

// One row per attack. Each row is run as its own parameterised test.
struct AttackCase {
    const char* name;
    std::vector<EntrySpec> entries;
    // Prepares the destination ("dest") and the folder beside it ("outside").
    std::function<void(const TempDir&)> setup;
    std::string error;  // "{}" stands for the temporary folder
    // How many progress reports unpack makes before it refuses. The last one must be the
    // "Extracting" of entry reports / 2.
    std::size_t reports;
    // Must hold afterwards: nothing written outside, planted files untouched.
    std::function<void(const TempDir&)> check;
    std::vector<std::string> causes = {};  // "{}" as in `error`
};

// outside/keep.txt must still read "keep" and must be the only thing under "outside", so nothing
// was created through a link either.
void outside_untouched(const TempDir& d) {
    EXPECT_EQ(testing::read_file(d / "outside/keep.txt"), "keep");
    std::size_t count = 0;
    // Counts every file, folder and link under "outside" recursively.
    for (const auto& e : fs::recursive_directory_iterator(d / "outside")) {
        (void)e;
        ++count;
    }
    EXPECT_EQ(count, 1u) << "something was written outside the destination";
}

// One test per attack, so that each row reports on its own.
const std::vector<AttackCase>& attack_cases() {
    // A function-local static, so the reference handed to ValuesIn stays valid for as long as the
    // tests run.
    static const std::vector<AttackCase> cases = {
        {"symbolic link planted at the target",
         {{"a.txt", "x"}},
         [](const TempDir& d) { fs::create_symlink(d / "outside/keep.txt", d / "dest/a.txt"); },
         "refusing to overwrite existing file: {}/dest/a.txt",
         1,
         outside_untouched},
        {"dangling symbolic link at the target",
         {{"a.txt", "x"}},
         [](const TempDir& d) { fs::create_symlink(d / "outside/new.txt", d / "dest/a.txt"); },
         "refusing to overwrite existing file: {}/dest/a.txt",
         1,
         outside_untouched},
        {"symbolic link as a parent folder",
         {{"sub/new.txt", "x"}},
         [](const TempDir& d) { fs::create_directory_symlink(d / "outside", d / "dest/sub"); },
         "path traversal detected in archive entry: sub/new.txt",
         1,
         outside_untouched,
         {"{}/dest/sub is a symbolic link inside the destination, which unpack does not follow"}},
        {"symbolic link to a file as a parent folder",
         {{"sub/new.txt", "x"}},
         [](const TempDir& d) { fs::create_symlink(d / "outside/keep.txt", d / "dest/sub"); },
         "path traversal detected in archive entry: sub/new.txt",
         1,
         outside_untouched,
         {"{}/dest/sub is a symbolic link inside the destination, which unpack does not follow"}},
        {"symbolic link as a deeper parent folder",
         {{"a/sub/new.txt", "x"}},
         [](const TempDir& d) {
             // The link sits one level down, so dest/a has to exist first. Unpack then finds a as
             // a plain folder and sub as the link.
             fs::create_directories(d / "dest/a");
             fs::create_directory_symlink(d / "outside", d / "dest/a/sub");
         },
         "path traversal detected in archive entry: a/sub/new.txt",
         1,
         outside_untouched,
         {"{}/dest/a/sub is a symbolic link inside the destination, which unpack does not "
          "follow"}},
        {"symbolic link parent over an existing outside file",
         {{"sub/keep.txt", "x"}},
         [](const TempDir& d) { fs::create_directory_symlink(d / "outside", d / "dest/sub"); },
         "refusing to overwrite existing file: {}/dest/sub/keep.txt",
         1,
         outside_untouched},
        {"existing file at the target",
         {{"a.txt", "x"}},
         [](const TempDir& d) { write_file(d / "dest/a.txt", "mine"); },
         "refusing to overwrite existing file: {}/dest/a.txt",
         1,
         [](const TempDir& d) { EXPECT_EQ(testing::read_file(d / "dest/a.txt"), "mine"); }},
        {"existing folder at the target",
         {{"a.txt", "x"}},
         [](const TempDir& d) { fs::create_directories(d / "dest/a.txt"); },
         "refusing to overwrite existing file: {}/dest/a.txt",
         1,
         [](const TempDir& d) { EXPECT_TRUE(fs::is_directory(d / "dest/a.txt")); }},
    };
    return cases;
}

// A failing row shows its name rather than the bytes of its record.
void PrintTo(const AttackCase& c, std::ostream* out) {
    *out << c.name;
}

class UnpackAttack : public ::testing::TestWithParam<AttackCase> {};

TEST_P(UnpackAttack, IsRefusedWithNothingWrittenOutside) {
    const AttackCase& c = GetParam();
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Replaces "{}" with the TempDir's path. It is used for entry paths, the expected error and
    // the causes alike.
    const auto fill = [&](std::string text) { return filled(std::move(text), dir.path()); };
    std::vector<EntrySpec> entries = c.entries;
    for (auto& entry : entries) entry.path = fill(entry.path);
    // Planted before setup, because several setups link to this file or to its folder.
    write_file(dir / "outside/keep.txt", "keep");
    fs::create_directories(dir / "dest");
    // Runs after "dest" exists, since every setup places a link or file inside it.
    c.setup(dir);
    const auto archive = write_archive(dir / "a.zorv", entries);

    const UnpackRun run = run_unpack(archive, dir / "dest");
    ASSERT_FALSE(run.result);
    // Messages hold absolute paths, so they are compared only after the placeholder has been
    // filled.
    EXPECT_EQ(run.result.error().message(), fill(c.error));
    std::vector<std::string> causes = c.causes;
    for (auto& cause : causes) cause = fill(cause);
    // The causes must match as well. Rows without causes expect an empty list.
    EXPECT_EQ(run.result.error().causes(), causes);
    ASSERT_EQ(run.reports.size(), c.reports);
    // With one report, reports / 2 is 0, so the last report must name the first entry.
    EXPECT_EQ(run.reports.back().message, "Extracting " + entries[c.reports / 2].path);
    // A refused unpack prints no summary line.
    EXPECT_TRUE(run.lines.empty());
    c.check(dir);
}

// row_test_name names each instantiated test after its row rather than by its index.
INSTANTIATE_TEST_SUITE_P(Every, UnpackAttack, ::testing::ValuesIn(attack_cases()),
                         testing::row_test_name<AttackCase>);

TEST(Unpack, WritesEveryEntryWithItsReportsAndSummary) {
    TempDir dir;
    // "./a/./b" and "x\\y.txt" test how stored paths are normalised, std::nullopt gives an entry
    // with no time, and -100 is a time before the epoch.
    const auto archive = write_archive(dir / "a.zorv", {{"./a/./b", "bee", 1234567890},
                                                        {"top.txt", "top", std::nullopt},
                                                        {"x\\y.txt", "xy", -100}});
    // The destination's parent does not exist either, so unpack must create both levels.
    const auto dest = dir / "dest/deeper";
    const UnpackRun run = run_unpack(archive, dest);
    ASSERT_TRUE(run.result) << run.result.error().message();

    EXPECT_EQ(testing::read_file(dest / "a/b"), "bee");
    EXPECT_EQ(testing::read_file(dest / "top.txt"), "top");
    EXPECT_EQ(testing::read_file(dest / "x/y.txt"), "xy");
    // "Extracting" reports carry the path as stored in the archive, while "Extracted" reports
    // carry the joined path on disk, for example "./a/./b" becomes dest/a/b.
    EXPECT_EQ(run.reports, (std::vector<ProgressPayload>{
                               {0, 3, "Extracting ./a/./b"},
                               {1, 3, "Extracted " + (dest / "a/b").string()},
                               {1, 3, "Extracting top.txt"},
                               {2, 3, "Extracted " + (dest / "top.txt").string()},
                               {2, 3, "Extracting x\\y.txt"},
                               {3, 3, "Extracted " + (dest / "x/y.txt").string()},
                           }));
    EXPECT_EQ(run.lines, std::vector<std::string>{"Extracted archive into " + dest.string()});

    struct stat st {};
    ASSERT_EQ(::stat((dest / "a/b").c_str(), &st), 0);
    // The stored time is set to the second, with no nanoseconds left over.
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(st.st_mtim.tv_nsec, 0);
    ASSERT_EQ(::stat((dest / "x/y.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, -100);
    // Without a stored time the file keeps the time it was written at.
    ASSERT_EQ(::stat((dest / "top.txt").c_str(), &st), 0);
    // Only checks that the time is recent, since the exact moment of writing is not known.
    EXPECT_GT(st.st_mtim.tv_sec, 1700000000);
}

TEST(Unpack, CreatedFilesTakeTheUmask) {
    TempDir dir;
    const auto archive = write_archive(dir / "a.zorv", {{"sub/f.txt", "f"}});
    // Under umask 027 the expected modes are what 0666 and 0777 give: 0640 for files and 0750 for
    // folders.
    const mode_t old = ::umask(027);
    const UnpackRun run = run_unpack(archive, dir / "dest");
    ::umask(old);
    ASSERT_TRUE(run.result);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "dest/sub/f.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(::stat((dir / "dest/sub").c_str(), &st), 0);
    // The folder unpack created for sub/ follows the umask as well.
    EXPECT_EQ(st.st_mode & 07777, 0750u);
}

TEST(Unpack, DigestFailureOnTheSecondOfThreeStopsThere) {
    TempDir dir;
    const auto archive = write_archive(
        dir / "a.zorv", {{"one.txt", "1"}, {"two.txt", "2", 1, true}, {"three.txt", "3"}});
    const UnpackRun run = run_unpack(archive, dir / "dest");
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().message(), "archive hash mismatch for entry: two.txt");
    EXPECT_EQ(run.reports, (std::vector<ProgressPayload>{
                               {0, 3, "Extracting one.txt"},
                               {1, 3, "Extracted " + (dir / "dest/one.txt").string()},
                               {1, 3, "Extracting two.txt"},
                           }));
    // What was done stays done; nothing of the failing entry or after it is written.
    EXPECT_EQ(testing::read_file(dir / "dest/one.txt"), "1");
    // Checks without following links, so not even a dangling link may have been left at either
    // path.
    EXPECT_FALSE(exists_no_follow(dir / "dest/two.txt"));
    EXPECT_FALSE(exists_no_follow(dir / "dest/three.txt"));
}

// Every path below `root`, folders with a trailing "/", links not followed.
std::set<std::string> tree_of(const fs::path& root) {
    std::set<std::string> paths;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string relative = e.path().lexically_relative(root).string();
        // A link to a folder is listed without "/", so a planted link such as "trap" can be told
        // apart from a real folder.
        paths.insert(e.is_directory() && !e.is_symlink() ? relative + "/" : relative);
    }
    return paths;
}

// Entries 0 to k-1 and some after k in one folder, the others after k in folders of their
// own, which only they create.
std::vector<EntrySpec> entries_around(std::size_t k, std::size_t n) {
    std::vector<EntrySpec> entries;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string name = "e" + std::to_string(i) + ".txt";
        // With k = 7, entry 9 goes to "late/x4/deeper/e9.txt" and entry 10 to "early/e10.txt".
        // Entries up to k all share "early/".
        const std::string path = i <= k || i % 2 == 0
                                     ? "early/" + name
                                     : "late/x" + std::to_string(i % 5) + "/deeper/" + name;
        // Sizes are i * 37 mod 3000; for example, entry 100 holds 700 bytes. Entry 0 is empty.
        entries.emplace_back(path, std::string(i * 37 % 3000, static_cast<char>('a' + i % 26)));
    }
    return entries;
}

TEST(Unpack, FailureAtAnEntryRemovesWhatWasWrittenAheadOfIt) {
    // While entry k is reported, the entries after it are written (the report waits for them);
    // its failure then leaves every entry before it written and nothing after it, the folders
    // only those made included.
    constexpr std::size_t k = 7, n = 60;
    struct Case {
        const char* name;
        std::function<void(std::vector<EntrySpec>&, const TempDir&)> fault;
        std::string error;              // "{}" stands for the destination
        // Compared as listed by tree_of, so a planted link appears without a trailing "/".
        std::set<std::string> planted;  // what the fault put into the destination
    };
    const std::vector<Case> cases = {
        {"hash mismatch",
         [](std::vector<EntrySpec>& entries, const TempDir&) { entries[k].wrong_digest = true; },
         "archive hash mismatch for entry: early/e7.txt",
         {}},
        {"file already at the target",
         [](std::vector<EntrySpec>&, const TempDir& d) {
             // Plants a file at entry 7's target. Its "early" folder is also the one the entries
             // before k use, so the folder stays afterwards.
             write_file(d / "dest/early/e7.txt", "mine");
         },
         "refusing to overwrite existing file: {}/early/e7.txt",
         {"early/e7.txt"}},
        {"link in the place of a parent folder",
         [](std::vector<EntrySpec>& entries, const TempDir& d) {
             // Moves entry 7 under a folder that only the link provides, so the failure is
             // traversal rather than overwriting.
             entries[k].path = "trap/e7.txt";
             fs::create_directory_symlink(d / "outside", d / "dest/trap");
         },
         "path traversal detected in archive entry: trap/e7.txt",
         {"trap"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directories(dir / "dest");
        fs::create_directories(dir / "outside");
        std::vector<EntrySpec> entries = entries_around(k, n);
        c.fault(entries, dir);
        const auto archive = write_archive(dir / "a.zorv", entries);

        bool written_ahead = false;
        Recorder recorder;
        Lines lines;
        const auto result = detail::unpack_operation(
            archive, dir / "dest",
            [&](ProgressPayload p) {
                // Waits inside the callback while entry k's report is held, polling until every
                // later entry is on disk. This proves those later entries were written ahead of it
                // before the failure removes them.
                if (p.message == "Extracting " + entries[k].path) {
                    written_ahead = testing::eventually([&] {
                        for (std::size_t i = k + 1; i < n; ++i)
                            if (!exists_no_follow(dir / "dest" / entries[i].path)) return false;
                        return true;
                    });
                }
                // Records the report only after the wait, so the recorder sees it in its normal
                // place.
                recorder.callback()(std::move(p));
            },
            lines.printer());
        ASSERT_TRUE(written_ahead) << "the entries after the failing one were never written";
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), filled(c.error, dir / "dest"));
        // Nothing is reported after the failing entry's "Extracting".
        ASSERT_EQ(recorder.reports.size(), 2 * k + 1);
        EXPECT_EQ(recorder.reports.back(),
                  (ProgressPayload{k, n, "Extracting " + entries[k].path}));
        EXPECT_TRUE(lines.lines.empty());

        std::set<std::string> expected = c.planted;
        // "early/" stays because the entries before k live in it, while every "late/" folder, made
        // only by entries after k, must be gone.
        expected.insert("early/");
        for (std::size_t i = 0; i < k; ++i) {
            expected.insert(entries[i].path);
            EXPECT_EQ(testing::read_file(dir / "dest" / entries[i].path), entries[i].data);
        }
        // The tree must match exactly, so a leftover file or folder from the entries written ahead
        // fails the test.
        EXPECT_EQ(tree_of(dir / "dest"), expected);
        // The link case points into "outside", so nothing may have been written through it.
        EXPECT_TRUE(fs::is_empty(dir / "outside"));
    }
}

TEST(Unpack, EntriesThatMeetWhereCaseIsIgnoredAreWrittenOneAfterTheOther) {
    // Two entries at one place are refused before anything is written; paths that differ only
    // in case are two places here, but one on a file system that ignores case, so the later
    // one waits for the entries before it and meets the earlier on disk there. Here both are
    // written, whichever of the pair is slow.
    const std::vector<std::vector<EntrySpec>> pairs = {
        {{"Dup.txt", "first"}, {"dup.txt", "second"}},
        {{"A", "file"}, {"a/b", "below"}},
        {{"a/b", "below"}, {"A", "file"}},
    };
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair[0].path + " and " + pair[1].path);
        TempDir dir;
        std::vector<EntrySpec> entries;
        // Forty small entries come first, so the pair is reached while earlier work may still be
        // in flight.
        for (int i = 0; i < 40; ++i) entries.emplace_back("before/b" + std::to_string(i), "b");
        // The first of the pair takes long to hash and write.
        entries.insert(entries.end(), pair.begin(), pair.end());
        // Index 40 is the first of the pair, made 4 MiB so that it is the slow one.
        entries[40].data = std::string(4 << 20, 'x');
        // Forty more entries follow, so later work can run while the large one is still being
        // written.
        for (int i = 0; i < 40; ++i) entries.emplace_back("after/a" + std::to_string(i), "a");
        const auto archive = write_archive(dir / "a.zorv", entries);

        const UnpackRun run = run_unpack(archive, dir / "dest");
        ASSERT_TRUE(run.result) << run.result.error().message();
        // Every entry is reported twice: 82 entries give 164 reports.
        EXPECT_EQ(run.reports.size(), 2 * entries.size());
        for (const EntrySpec& entry : entries)
            EXPECT_EQ(testing::read_file(dir / "dest" / entry.path), entry.data) << entry.path;
    }
}

TEST(Unpack, ManyEntriesInManyFoldersKeepTheirOrderBytesAndTimes) {
    TempDir dir;
    std::vector<EntrySpec> entries;
    for (int i = 0; i < 700; ++i) {
        // Spreads entries over 13 folders, two in three of them in an "s" subfolder. For example,
        // 4 goes to "d4/s/f4" and 3 to "d3/f3".
        const std::string folder = "d" + std::to_string(i % 13) + (i % 3 ? "/s" : "");
        // One entry in fifty is 1 MiB plus 7 bytes and the rest are i * 11 bytes; for example,
        // entry 0 is 1048583 bytes and entry 4 is 44.
        const std::size_t size = i % 50 == 0 ? (1u << 20) + 7 : static_cast<std::size_t>(i * 11);
        entries.emplace_back(folder + "/f" + std::to_string(i), std::string(size, 'a' + i % 26),
                             i % 4 ? std::optional<std::int64_t>(1600000000 + i) : std::nullopt);
    }
    const auto archive = write_archive(dir / "a.zorv", entries);
    const auto dest = dir / "dest";
    const UnpackRun run = run_unpack(archive, dest);
    ASSERT_TRUE(run.result) << run.result.error().message();

    std::vector<ProgressPayload> reports;
    const std::uint64_t n = entries.size();
    // Builds the full expected sequence: for each entry, "Extracting" with the stored path at i,
    // then "Extracted" with the path on disk at i + 1.
    for (std::uint64_t i = 0; i < n; ++i) {
        reports.push_back({i, n, "Extracting " + entries[i].path});
        reports.push_back({i + 1, n, "Extracted " + (dest / entries[i].path).string()});
    }
    EXPECT_EQ(run.reports, reports);
    for (const EntrySpec& entry : entries) {
        ASSERT_EQ(testing::read_file(dest / entry.path), entry.data) << entry.path;
        // Entries without a stored time keep the time they were written at, which is not known in
        // advance.
        if (!entry.time) continue;
        struct stat st {};
        ASSERT_EQ(::stat((dest / entry.path).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, *entry.time) << entry.path;
    }
}

TEST(Unpack, EmptyArchiveCreatesTheDestinationAndReportsNothing) {
    TempDir dir;
    const auto archive = write_archive(dir / "a.zorv", {});
    // Neither "new" nor "dest" exists yet, yet unpack creates both even with no entries to write.
    const UnpackRun run = run_unpack(archive, dir / "new/dest");
    ASSERT_TRUE(run.result);
    EXPECT_TRUE(fs::is_directory(dir / "new/dest"));
    EXPECT_TRUE(run.reports.empty());
    // The summary line is printed even when there was nothing to extract.
    EXPECT_EQ(run.lines,
              std::vector<std::string>{"Extracted archive into " + (dir / "new/dest").string()});
}

TEST(Unpack, SecondRunRefusesWhatTheFirstWrote) {
    TempDir dir;
    const auto archive = write_archive(dir / "a.zorv", {{"a.txt", "a"}});
    ASSERT_TRUE(run_unpack(archive, dir / "dest").result);
    // The same archive into the same destination: the first run's a.zorv output, dest/a.txt, now
    // blocks the second.
    const UnpackRun again = run_unpack(archive, dir / "dest");
    ASSERT_FALSE(again.result);
    EXPECT_EQ(again.result.error().message(),
              "refusing to overwrite existing file: " + (dir / "dest/a.txt").string());
}

TEST(Unpack, ArchiveAndDestinationErrors) {
    TempDir dir;
    const UnpackRun missing = run_unpack(dir / "missing.zorv", dir / "dest");
    ASSERT_FALSE(missing.result);
    EXPECT_EQ(missing.result.error().message(),
              "failed to open archive " + (dir / "missing.zorv").string());
    EXPECT_FALSE(fs::exists(dir / "dest"));

    const auto archive = write_archive(dir / "a.zorv", {{"a.txt", "a"}});
    write_file(dir / "file", "");
    // The destination lies beneath a regular file, so creating it fails with the operating
    // system's message before any entry is reported.
    const UnpackRun blocked = run_unpack(archive, dir / "file/dest");
    ASSERT_FALSE(blocked.result);
    EXPECT_EQ(blocked.result.error().message(), "Not a directory (os error 20)");
    EXPECT_TRUE(blocked.reports.empty());

    // A parent component that is a file is the operating system's error, naming the entry.
    write_file(dir / "dest2/a", "file");
    const auto nested = write_archive(dir / "b.zorv", {{"a/b.txt", "b"}});
    const UnpackRun parent = run_unpack(nested, dir / "dest2");
    ASSERT_FALSE(parent.result);
    // The outer message names the entry's target, and the operating system's message becomes its
    // single cause.
    EXPECT_EQ(parent.result.error(), Error("failed to write " + (dir / "dest2/a/b.txt").string(),
                                           {"Not a directory (os error 20)"}));
}

TEST(SafeJoin, JoinsNamesAndRefusesEverythingElse) {
    const fs::path dest = "dest";
    // Dot parts and empty parts are dropped, and backslashes separate parts like slashes, so
    // "a//b/" and "a\\b" both give dest/a/b.
    const std::vector<std::pair<std::string, std::string>> good = {{"a.txt", "dest/a.txt"},
                                                                   {"./a/./b", "dest/a/b"},
                                                                   {"a\\b", "dest/a/b"},
                                                                   {"a//b/", "dest/a/b"}};
    for (const auto& [relative, expected] : good) {
        const auto joined = safe_join(dest, relative);
        ASSERT_TRUE(joined) << relative;
        EXPECT_EQ(joined->string(), expected);
    }
    // Refuses empty and dot-only paths, parent parts, absolute paths with either slash, drive
    // prefixes with or without a separator, and UNC and device forms.
    for (const std::string relative : {"", ".", "..", "a/..", "/a", "\\a", "C:a", "z:\\a",
                                       "\\\\srv\\share", "//srv/share", "\\\\.\\pipe\\x"}) {
        const auto joined = safe_join(dest, relative);
        ASSERT_FALSE(joined) << relative;
        // The message repeats the relative path as given, so for the empty path it ends right
        // after the colon and space.
        EXPECT_EQ(joined.error().message(),
                  "path traversal detected in archive entry: " + relative);
    }
}

}  // namespace
}  // namespace zembrix::extraction
