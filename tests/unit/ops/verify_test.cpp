// Verify: digest checks entry by entry, report sequences and the summary line.
#include <gtest/gtest.h>

#include "archive/verify.hpp"
#include "ops_support.hpp"
#include "temp_dir.hpp"

namespace zembrix::archive {
namespace {

namespace fs = std::filesystem;
using testing::EntrySpec;
using testing::Lines;
using testing::Recorder;
using testing::TempDir;
using testing::write_archive;

using VerifyRun = testing::OperationRun;

// Each run holds the operation's result, the progress reports it gave and the lines it printed;
// the tests below check all three.
VerifyRun run_verify(const fs::path& archive) {
    return testing::run_operation([&](const ProgressCallback& on_progress, const auto& print) {
        return detail::verify_operation(archive, on_progress, print);
    });
}

TEST(Verify, IntactArchiveReportsEachEntryTwice) {
    TempDir dir;
    const auto archive = write_archive(dir / "a.zorv", {{"a.txt", "alpha"}, {"sub/b.txt", "beta"}});
    const VerifyRun run = run_verify(archive);
    ASSERT_TRUE(run.result) << run.result.error().message();
    // Each entry gives two reports, counted against the total of 2: "Verifying" carries the count
    // done before it, "Verified" the count after. That makes 0, 1 for a.txt, then 1, 2 for
    // sub/b.txt.
    EXPECT_EQ(run.reports, (std::vector<ProgressPayload>{{0, 2, "Verifying a.txt"},
                                                         {1, 2, "Verified a.txt"},
                                                         {1, 2, "Verifying sub/b.txt"},
                                                         {2, 2, "Verified sub/b.txt"}}));
    // The single summary line names the archive path and the number of files checked.
    EXPECT_EQ(run.lines,
              std::vector<std::string>{"Archive OK: " + archive.string() + " (2 files)"});
}

TEST(Verify, EmptyArchiveReportsNothing) {
    TempDir dir;
    const auto archive = write_archive(dir / "a.zorv", {});
    const VerifyRun run = run_verify(archive);
    ASSERT_TRUE(run.result);
    // With no entries there are no reports, yet the run succeeds and the summary still prints,
    // with 0 files.
    EXPECT_TRUE(run.reports.empty());
    EXPECT_EQ(run.lines,
              std::vector<std::string>{"Archive OK: " + archive.string() + " (0 files)"});
}

struct FailureCase {
    const char* name;
    std::vector<EntrySpec> entries;
    std::string error;
    std::vector<ProgressPayload> reports;
};

TEST(Verify, StopsAtTheFirstEntryThatFails) {
    // Verification stops at the first bad entry, so the later bad entry "three" is never reached.
    // Its reports end at "Verifying two" with no "Verified two".
    const std::vector<FailureCase> cases = {
        {"altered data",
         {{"one", "1"}, {"two", "2", 1, true}, {"three", "3", 1, true}},
         "archive hash mismatch for entry: two",
         {{0, 3, "Verifying one"}, {1, 3, "Verified one"}, {1, 3, "Verifying two"}}},
        // A size field unlike the data is the archive's fault, found as the entry is read.
        {"intact data with a wrong recorded size",
         {{"one", "1", 1, false, 7}, {"two", "2"}},
         "archive hash mismatch for entry: one",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const VerifyRun run = run_verify(write_archive(dir / "a.zorv", c.entries));
        ASSERT_FALSE(run.result);
        EXPECT_EQ(run.result.error().message(), c.error);
        EXPECT_EQ(run.reports, c.reports);
        // A failed run prints no summary line; the error in the result is all it returns.
        EXPECT_TRUE(run.lines.empty());
    }
}

TEST(Verify, TheStoredTotalsAreNotChecked) {
    // The files list must name the entries (rules_test.cpp); the total of their sizes, as
    // stored, is not held to anything.
    TempDir dir;
    // The stored original_size is overwritten after the entries are made, so it no longer matches
    // their sizes. Verification still passes.
    const auto archive = write_archive(dir / "a.zorv", {{"a", "a"}, {"b", "b"}},
                                       [](ArchivePayload& p) { p.metadata.original_size = 12345; });
    const VerifyRun run = run_verify(archive);
    ASSERT_TRUE(run.result) << run.result.error().message();
    EXPECT_EQ(run.lines,
              std::vector<std::string>{"Archive OK: " + archive.string() + " (2 files)"});
}

TEST(Verify, UnreadableArchiveFailsBeforeAnyReport) {
    TempDir dir;
    // Five bytes only: reading past them runs out of data, which yields the error text checked
    // below.
    testing::write_file(dir / "bad.zorv", "ZORV\x02");
    const VerifyRun run = run_verify(dir / "bad.zorv");
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().message(), "failed to fill whole buffer");
    EXPECT_TRUE(run.reports.empty());
}

}  // namespace
}  // namespace zembrix::archive
