// One set of rules for every reader: verify, unpack and the metadata that info, the window and
// the desktop list agree on which archives are sound, with the same text for each fault, and
// unpack refuses what the files list already shows before it makes anything.
#include <gtest/gtest.h>

#include <ostream>
#include <string_view>

#include "archive/budget.hpp"
#include "archive/entry_rules.hpp"
#include "archive/metadata.hpp"
#include "archive/verify.hpp"
#include "extraction/unpack.hpp"
#include "ops_support.hpp"
#include "temp_dir.hpp"

namespace zembrix {
namespace {

namespace fs = std::filesystem;
using archive::ArchivePayload;
using archive::FileMetadata;
using testing::EntrySpec;
using testing::filled;
using testing::TempDir;

// What each reader made of one archive.
struct Readings {
    testing::OperationRun verify;
    testing::OperationRun unpack_new;       // into a destination it has to make
    testing::OperationRun unpack_existing;  // into an empty folder that was there
    Result<archive::ArchiveMetadata> metadata;
};

// Runs every reader on `archive`, unpacking below `dir` into "new/dest" and "dest".
Readings read_all(const fs::path& archive, const TempDir& dir) {
    // Made before any reader runs, so unpack_existing gets an empty folder that already exists
    // while "new/dest" is left for unpack to create. A refusal must leave the first empty and must
    // not create the second.
    fs::create_directories(dir / "dest");
    // The braced initializer evaluates its members in order. Verify runs first, then the two
    // unpacks, then the metadata read, all on the same archive file.
    return Readings{
        testing::run_operation([&](const ProgressCallback& on_progress, const auto& print) {
            return archive::detail::verify_operation(archive, on_progress, print);
        }),
        testing::run_operation([&](const ProgressCallback& on_progress, const auto& print) {
            // Neither "new" nor "dest" below it exists yet, so a refused unpack must not have
            // created any part of this path.
            return extraction::detail::unpack_operation(archive, dir / "new/dest", on_progress,
                                                        print);
        }),
        testing::run_operation([&](const ProgressCallback& on_progress, const auto& print) {
            return extraction::detail::unpack_operation(archive, dir / "dest", on_progress, print);
        }),
        archive::read_archive_metadata(archive),
    };
}

// Every reader failed with `error` and printed nothing, and unpack left nothing. A fault the
// head shows (`up_front`) is found before any entry is reported.
void expect_refused_by_all(const Readings& r, const TempDir& dir, const std::string& error,
                           bool up_front = true) {
    // The metadata read has no run, so it has no reports or printed lines. It is checked on its
    // own below, by its message alone.
    for (const auto* run : {&r.verify, &r.unpack_new, &r.unpack_existing}) {
        ASSERT_FALSE(run->result);
        EXPECT_EQ(run->result.error().message(), error);
        // No causes: the message alone is the whole error, so the text can be compared the same
        // way for every reader.
        EXPECT_TRUE(run->result.error().causes().empty());
        // A fault found late in the archive may come after earlier entries were already reported.
        // Only a fault the head shows must arrive before any report, while printed lines must stay
        // empty in both cases.
        if (up_front) {
            EXPECT_TRUE(run->reports.empty());
        }
        EXPECT_TRUE(run->lines.empty());
    }
    ASSERT_FALSE(r.metadata);
    EXPECT_EQ(r.metadata.error().message(), error);
    EXPECT_FALSE(fs::exists(dir / "new"));
    // The folder that existed must be left empty again, not merely free of the bad entry.
    EXPECT_TRUE(fs::is_empty(dir / "dest"));
    // keep.txt is the only file the test put under "outside". Counting everything below that
    // folder proves that no escaping path, such as the absolute one aimed at
    // "{}/outside/evil.txt", added anything there.
    EXPECT_EQ(testing::read_file(dir / "outside/keep.txt"), "keep");
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(dir / "outside"), {}), 1);
}

struct RuleCase {
    const char* name;
    std::vector<EntrySpec> entries;
    // Applied to the archive's payload before it is written. An empty function leaves the files
    // list as the entries make it.
    std::function<void(ArchivePayload&)> files;  // makes the files list differ, when given
    std::string error;                           // "{}" stands for the temporary folder
};

// Two entries, one in a subfolder, so the files-list cases can change either record and see which
// entry the error names.
std::vector<EntrySpec> two_entries() {
    return {{"a.txt", "alpha"}, {"sub/b.bin", "beta"}};
}

// A record with only its path set. It stands for a record with no entry behind it, or for a bare
// list of paths given to check_places.
FileMetadata record(std::string path) {
    FileMetadata file;
    file.relative_path = std::move(path);
    return file;
}

// Built once and shared by every instance. NUL cases give explicit lengths so the NUL stays in the
// std::string. The message prefix is 42 characters, so "a\0b" (3) gives 45, and the 20-character
// "..\0/outside/evil.txt" gives 62. Where several rules break, the expected error is the first
// broken rule in list order. A bad path in the files list is reported as traversal, not as a
// mismatch.
const std::vector<RuleCase>& rule_cases() {
    static const std::vector<RuleCase> cases = {
        {"parent component",
         {{"../evil.txt", "x"}},
         {},
         "path traversal detected in archive entry: ../evil.txt"},
        {"absolute path",
         {{"{}/outside/evil.txt", "x"}},
         {},
         "path traversal detected in archive entry: {}/outside/evil.txt"},
        {"parent component in the middle",
         {{"a/../../outside/evil.txt", "x"}},
         {},
         "path traversal detected in archive entry: a/../../outside/evil.txt"},
        {"parent component with backslashes",
         {{"..\\outside\\evil.txt", "x"}},
         {},
         "path traversal detected in archive entry: ..\\outside\\evil.txt"},
        {"backslash root",
         {{"\\evil.txt", "x"}},
         {},
         "path traversal detected in archive entry: \\evil.txt"},
        {"drive with root",
         {{"C:\\evil.txt", "x"}},
         {},
         "path traversal detected in archive entry: C:\\evil.txt"},
        {"parents with backslashes",
         {{"a\\..\\..\\x", "x"}},
         {},
         "path traversal detected in archive entry: a\\..\\..\\x"},
        {"drive alone", {{"C:", "x"}}, {}, "path traversal detected in archive entry: C:"},
        {"drive and name", {{"C:x", "x"}}, {}, "path traversal detected in archive entry: C:x"},
        {"network share",
         {{"\\\\srv\\share", "x"}},
         {},
         "path traversal detected in archive entry: \\\\srv\\share"},
        {"NUL inside a name",
         {{std::string("a\0b", 3), "x"}},
         {},
         std::string("path traversal detected in archive entry: a\0b", 45)},
        {"NUL that would cut the name to ..",
         {{std::string("..\0/outside/evil.txt", 20), "x"}},
         {},
         std::string("path traversal detected in archive entry: ..\0/outside/evil.txt", 62)},
        {"only dots", {{"./.", "x"}}, {}, "path traversal detected in archive entry: ./."},
        {"current folder", {{".", "x"}}, {}, "path traversal detected in archive entry: ."},
        {"empty path", {{"", "x"}}, {}, "path traversal detected in archive entry: "},
        {"bad path after sound entries",
         {{"a.txt", "a"}, {"b.txt", "b"}, {"../evil.txt", "x"}},
         {},
         "path traversal detected in archive entry: ../evil.txt"},
        {"bad path with a wrong digest too",
         {{"../evil.txt", "x", 1, true}},
         {},
         "path traversal detected in archive entry: ../evil.txt"},
        {"two entries at one path",
         {{"a", "first"}, {"a", "second"}},
         {},
         "duplicate path in archive entry: a"},
        {"a path and the same after ./",
         {{"./a", "first"}, {"a", "second"}},
         {},
         "duplicate path in archive entry: a"},
        {"doubled separators",
         {{"a/b", "1"}, {"a//b", "2"}},
         {},
         "duplicate path in archive entry: a//b"},
        {"backslash separator",
         {{"a/b", "1"}, {"a\\b", "2"}},
         {},
         "duplicate path in archive entry: a\\b"},
        {"the same path far apart",
         {{"d/x", "1"}, {"e/y", "2"}, {"d/z", "3"}, {"./d/./x", "4"}},
         {},
         "duplicate path in archive entry: ./d/./x"},
        {"a file, then a folder of that name",
         {{"a", "file"}, {"a/b", "below"}},
         {},
         "file and folder at one path in archive entry: a/b"},
        {"a folder, then a file of that name",
         {{"a/b", "below"}, {"a", "file"}},
         {},
         "file and folder at one path in archive entry: a"},
        {"a file where a deeper folder is needed",
         {{"x/a/b/c", "1"}, {"x/a", "2"}},
         {},
         "file and folder at one path in archive entry: x/a"},
        {"the first broken rule in list order",
         {{"a", "1"}, {"a", "2"}, {"../x", "3"}},
         {},
         "duplicate path in archive entry: a"},
        {"files list with other paths", two_entries(),
         [](ArchivePayload& p) {
             // Both records change, yet the error names only a.txt, the first entry whose record
             // differs. In the same way, a shorter list names the entry left without a record, and
             // a longer one names the record left without an entry ("extra").
             p.metadata.files[0].relative_path = "x";
             p.metadata.files[1].relative_path = "y";
         },
         "archive files list mismatch for entry: a.txt"},
        {"files list with another digest", two_entries(),
         [](ArchivePayload& p) { p.metadata.files[0].sha256[3] ^= std::byte{1}; },
         "archive files list mismatch for entry: a.txt"},
        {"files list with another size", two_entries(),
         [](ArchivePayload& p) { p.metadata.files[1].size = 3; },
         "archive files list mismatch for entry: sub/b.bin"},
        {"files list without a time", two_entries(),
         [](ArchivePayload& p) { p.metadata.files[1].modified_unix_seconds.reset(); },
         "archive files list mismatch for entry: sub/b.bin"},
        {"files list shorter", two_entries(),
         [](ArchivePayload& p) { p.metadata.files.pop_back(); },
         "archive files list mismatch for entry: sub/b.bin"},
        {"files list longer", two_entries(),
         [](ArchivePayload& p) { p.metadata.files.push_back(record("extra")); },
         "archive files list mismatch for entry: extra"},
        {"files list empty", two_entries(), [](ArchivePayload& p) { p.metadata.files.clear(); },
         "archive files list mismatch for entry: a.txt"},
        {"files list of a bad path over a sound entry",
         {{"a.txt", "alpha"}},
         [](ArchivePayload& p) { p.metadata.files[0].relative_path = "../a.txt"; },
         "path traversal detected in archive entry: ../a.txt"},
        {"size field over less data",
         {{"six.txt", "sixsix", 1, false, 999}},
         {},
         "archive hash mismatch for entry: six.txt"},
        {"size field under more data",
         {{"a.txt", "a"}, {"six.txt", "sixsix", 1, false, 2}},
         {},
         "archive hash mismatch for entry: six.txt"},
    };
    // The "size field" cases expect a hash mismatch, not a traversal or list error, for entries
    // whose paths and records are sound.
    return cases;
}

// gtest prints the parameter through this overload, so a failing instance shows the case name
// rather than the bytes of the struct.
void PrintTo(const RuleCase& c, std::ostream* out) {
    *out << c.name;
}

class BrokenRule : public ::testing::TestWithParam<RuleCase> {};

// Each case writes its archive into its own temporary folder and expects every reader to refuse it
// with the same text and leave nothing behind.
TEST_P(BrokenRule, FailsEveryReaderAlikeAndUnpackMakesNothing) {
    const RuleCase& c = GetParam();
    TempDir dir;
    // Written before the archive so expect_refused_by_all can prove that nothing outside the
    // destinations changed.
    testing::write_file(dir / "outside/keep.txt", "keep");
    std::vector<EntrySpec> entries = c.entries;
    // Replaces "{}" with this test's temporary folder, so the absolute path case points at the
    // "outside" folder checked afterwards.
    for (EntrySpec& entry : entries) entry.path = filled(entry.path, dir.path());
    const auto archive = testing::write_archive(dir / "a.zorv", entries, c.files);
    expect_refused_by_all(read_all(archive, dir), dir, filled(c.error, dir.path()));
}

// Each case runs as its own test, named by row_test_name.
INSTANTIATE_TEST_SUITE_P(Every, BrokenRule, ::testing::ValuesIn(rule_cases()),
                         testing::row_test_name<RuleCase>);

// Each archive must pass all four readers and unpack every entry to its own file.
TEST(Rules, SoundArchivesOfNearPathsPassEveryReader) {
    // Paths that share folders, or differ by case, a suffix or a separator only where no
    // place is shared, are places of their own.
    const std::vector<std::vector<EntrySpec>> archives = {
        {{"a/b", "1"}, {"a/c", "2"}, {"a/d/e", "3"}, {"a/d/f", "4"}},
        {{"a", "1"}, {"ab", "2"}, {"a.b", "3"}, {"abc/a", "4"}},
        {{"A", "1"}, {"a", "2"}, {"B/x", "3"}, {"b/x", "4"}},
        {{"x\\y", "1"}, {"x/z", "2"}, {"./a/./b", "3"}, {"q//r", "4"}},
        {{"d/e/f", "1"}, {"e/f", "2"}, {"f", "3"}, {"d/f", "4"}},
        {{"a/b/c", "1"}, {"a/bc", "2"}, {"ab/c", "3"}, {"a/b/cd", "4"}},
    };
    for (const auto& entries : archives) {
        // Only the first path is shown, which is enough to tell the six archives apart in a
        // failure.
        SCOPED_TRACE(entries.front().path + " ...");
        TempDir dir;
        const auto archive = testing::write_archive(dir / "a.zorv", entries);
        const Readings r = read_all(archive, dir);
        EXPECT_TRUE(r.verify.result) << r.verify.result.error().message();
        // An assert, since the files read back below exist only if this unpack succeeded.
        ASSERT_TRUE(r.unpack_new.result) << r.unpack_new.result.error().message();
        EXPECT_TRUE(r.unpack_existing.result) << r.unpack_existing.result.error().message();
        // An assert, because the metadata is dereferenced on the next line.
        ASSERT_TRUE(r.metadata) << r.metadata.error().message();
        EXPECT_EQ(r.metadata->files.size(), entries.size());
        // safe_join places each entry path under the destination, and the result is dereferenced,
        // so it must succeed for these sound paths. For example, "./a/./b" reads back from a/b and
        // "q//r" from q/r.
        for (const EntrySpec& entry : entries)
            EXPECT_EQ(testing::read_file(*extraction::safe_join(dir / "new/dest", entry.path)),
                      entry.data);
    }
}

TEST(Rules, AnEntryUnlikeItsRecordLateInTheArchiveLeavesNothingWritten) {
    // Entries before it are written by the time it is read; it is the archive's fault, and
    // what they wrote goes again, the folders unpack made included.
    TempDir dir;
    testing::write_file(dir / "outside/keep.txt", "keep");
    std::vector<EntrySpec> entries;
    // 300 entries spread over seven folders, d0 to d6, with entry i holding i*53 bytes. Entry 250
    // holds 13250 bytes, and the 250 entries before it are written first.
    for (int i = 0; i < 300; ++i)
        entries.emplace_back("d" + std::to_string(i % 7) + "/f" + std::to_string(i),
                             std::string(static_cast<std::size_t>(i * 53), 'a'));
    const auto archive = testing::write_archive(dir / "a.zorv", entries, [](ArchivePayload& p) {
        // Only the record's time changes, so the entry itself is sound. The fault is the files
        // list disagreeing with the entry.
        p.metadata.files[250].modified_unix_seconds = 5;
    });
    // Not up front: entries before 250 may already have been reported, but everything they wrote
    // and every folder made must be gone.
    expect_refused_by_all(read_all(archive, dir), dir,
                          "archive files list mismatch for entry: " + entries[250].path, false);
}

TEST(Rules, AnEntryUnlikeItsRecordComesBeforeAnEarlierEntrysDigest) {
    // The archive's fault, wherever it lies, before an entry's own.
    TempDir dir;
    testing::write_file(dir / "outside/keep.txt", "keep");
    std::vector<EntrySpec> entries;
    for (int i = 0; i < 100; ++i) entries.emplace_back("f" + std::to_string(i), "data");
    // Entry 3 comes first in the archive, yet the expected error is the mismatch at f90. The list
    // fault is found before the digest fault of an earlier entry.
    entries[3].wrong_digest = true;
    const auto archive = testing::write_archive(dir / "a.zorv", entries, [](ArchivePayload& p) {
        p.metadata.files[90].relative_path = "elsewhere";
    });
    expect_refused_by_all(read_all(archive, dir), dir, "archive files list mismatch for entry: f90",
                          false);
}

TEST(Rules, AnErrorOfReadingComesBeforeABrokenRule) {
    struct Case {
        const char* name;
        std::vector<EntrySpec> entries;
        std::function<void(ArchivePayload&)> files;
    };
    const std::vector<Case> cases = {
        {"a bad path", {{"a", "1"}, {"../b", std::string(5000, 'b')}}, {}},
        {"a duplicate", {{"a", "1"}, {"a", std::string(5000, 'b')}}, {}},
        {"a shorter files list",
         {{"a", "1"}, {"b", std::string(5000, 'b')}},
         [](ArchivePayload& p) { p.metadata.files.pop_back(); }},
        {"an entry unlike its record",
         {{"a", "1"}, {"b", std::string(5000, 'b')}},
         [](ArchivePayload& p) { p.metadata.files[0].size = 7; }},
        {"a size field", {{"a", "1", 1, false, 9}, {"b", std::string(5000, 'b')}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        testing::write_file(dir / "outside/keep.txt", "keep");
        const auto path = testing::write_archive(dir / "a.zorv", c.entries, c.files);
        std::string bytes = testing::read_file(path);
        // Dropping the last two bytes cuts off the end of the archive. Every case expects
        // "incomplete frame" instead of its broken rule, so the reading error wins over the rule.
        bytes.resize(bytes.size() - 2);
        testing::write_file(path, bytes);
        expect_refused_by_all(read_all(path, dir), dir, "incomplete frame");
    }
}

// Files of these paths, in order.
std::vector<FileMetadata> files_of(const std::vector<std::string>& paths) {
    std::vector<FileMetadata> files;
    for (const std::string& path : paths) files.push_back(record(path));
    return files;
}

// Every name hashes to 42, so every place collides and only the name comparison can tell them
// apart.
std::uint64_t same_hash(std::uint32_t, std::string_view) {
    return 42;
}

// Names of one length collide, for example "d0" and "f0".
std::uint64_t hash_of_length(std::uint32_t, std::string_view name) {
    return name.size();
}

TEST(Rules, PlacesWithEqualHashesAreToldApartByTheirNames) {
    // A hash that is the same for every name, or the same for names of one length: places
    // are still found exactly, so nothing is refused or let through for a collision.
    std::vector<std::string> sound;
    // 400 files over 36 folder pairs, because 9 and 4 share no factor. The file "e/d1" reuses the
    // top-level folder name d1 under e, and the top-level file "f0" reuses the deeper file name of
    // d0/s0/f0. Sound lists must not confuse these.
    for (int i = 0; i < 400; ++i)
        sound.push_back("d" + std::to_string(i % 9) + "/s" + std::to_string(i % 4) + "/f" +
                        std::to_string(i));
    sound.push_back("e/d1");
    sound.push_back("f0");
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        std::string error;  // empty: the list is sound
    };
    std::vector<std::string> duplicate = sound;
    // 300 % 9 = 3 and 300 % 4 = 0, so d3/s0/f300 is already in the list, and this path names it
    // again.
    duplicate.push_back("./d3/s0/f300");
    std::vector<std::string> file_over_folder = sound;
    // Entry 14 gives d5/s2/f14 (14 % 9 = 5, 14 % 4 = 2), so d5/s2 is already a folder.
    file_over_folder.push_back("d5/s2");
    std::vector<std::string> folder_over_file = sound;
    // f0 was pushed as a top-level file, so f0/x needs it to be a folder.
    folder_over_file.push_back("f0/x");
    const std::vector<Case> cases = {
        {"sound", sound, ""},
        {"a duplicate", duplicate, "duplicate path in archive entry: ./d3/s0/f300"},
        {"a file where a folder is", file_over_folder,
         "file and folder at one path in archive entry: d5/s2"},
        {"a folder where a file is", folder_over_file,
         "file and folder at one path in archive entry: f0/x"},
    };
    // The two colliding hashes and keyed_place_hash must give the same verdict on every list.
    for (const auto hash : {&same_hash, &hash_of_length, &archive::detail::keyed_place_hash}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // A budget of 1 GiB, large enough that no case fails for memory. It must be whole
            // again afterwards, whether the check passed or failed.
            archive::MemoryBudget budget(std::uint64_t{1} << 30);
            const auto checked = archive::detail::check_places(files_of(c.paths), budget, hash);
            if (c.error.empty()) {
                EXPECT_TRUE(checked) << checked.error().message();
            } else {
                ASSERT_FALSE(checked);
                EXPECT_EQ(checked.error().message(), c.error);
            }
            EXPECT_EQ(budget.left(), std::uint64_t{1} << 30) << "the index gave back its memory";
        }
    }
}

TEST(Rules, AnIndexOfPlacesLargerThanTheBudgetEndsInOutOfMemory) {
    std::vector<std::string> paths;
    for (int i = 0; i < 20000; ++i) paths.push_back("d" + std::to_string(i));
    const std::vector<FileMetadata> files = files_of(paths);
    // 64 KiB cannot hold an index of 20000 places. The failure must still return every byte taken.
    archive::MemoryBudget small(64 << 10);
    const auto checked = archive::detail::check_places(files, small);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), out_of_memory());
    EXPECT_EQ(small.left(), std::uint64_t{64} << 10);
    // The same list fits in 16 MiB, so the failure above comes from the budget, not from the list.
    archive::MemoryBudget enough(16 << 20);
    EXPECT_TRUE(archive::detail::check_places(files, enough));
}

TEST(Rules, AFilesListTooLargeForTheBudgetEndsInOutOfMemory) {
    TempDir dir;
    std::vector<EntrySpec> entries;
    // The files list alone is more than the budget.
    for (int i = 0; i < 40000; ++i) entries.emplace_back("f" + std::to_string(i), "");
    const auto archive = testing::write_archive(dir / "a.zorv", entries);
    // The process-wide budget is set to 6 MiB only for these reads. It is cleared before any
    // assertion, so a failing assert cannot leave it set for later tests.
    archive::detail::set_memory_budget(std::uint64_t{6} << 20);
    const Readings r = read_all(archive, dir);
    archive::detail::set_memory_budget(std::nullopt);
    for (const auto* run : {&r.verify, &r.unpack_new, &r.unpack_existing}) {
        ASSERT_FALSE(run->result);
        EXPECT_EQ(run->result.error(), out_of_memory());
    }
    ASSERT_FALSE(r.metadata);
    EXPECT_EQ(r.metadata.error(), out_of_memory());
    // Running out of memory still leaves no destination made and the existing folder empty.
    EXPECT_FALSE(fs::exists(dir / "new"));
    EXPECT_TRUE(fs::is_empty(dir / "dest"));
}

}  // namespace
}  // namespace zembrix
