// Entries whose paths are long or deep: names cut in errors and reports, names and paths the
// system cannot take refused naming the entry, and chains deeper than the descriptors a
// process may hold written and removed again.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <set>

#include "archive/verify.hpp"
#include "core/display_path.hpp"
#include "extraction/unpack.hpp"
#include "ops_support.hpp"
#include "platform/file_io.hpp"
#include "temp_dir.hpp"

namespace zembrix::extraction {
namespace {

namespace fs = std::filesystem;
using testing::EntrySpec;
using testing::TempDir;
using testing::write_archive;

testing::OperationRun run_unpack(const fs::path& archive, const fs::path& destination) {
    return testing::run_operation([&](const ProgressCallback& on_progress, const auto& print) {
        return detail::unpack_operation(archive, destination, on_progress, print);
    });
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

std::set<std::string> tree_of(const fs::path& root) {
    std::set<std::string> paths;
    for (const auto& e : fs::recursive_directory_iterator(root))
        paths.insert(e.path().lexically_relative(root).string());
    return paths;
}

// The file at `names` below `root`, read folder by folder: its whole path may be longer than
// the system takes in one call.
std::string read_below(const fs::path& root, const std::vector<std::string_view>& names) {
    auto at = platform::Directory::open(root);
    for (std::size_t i = 0; at && i + 1 < names.size(); ++i) at = at->open_child(names[i]);
    if (!at) return "(no folder)";
    auto file = at->open_file(names.back());
    if (!file) return "(no file)";
    std::string text(1024, '\0');
    const auto got = file->read_some(std::as_writable_bytes(std::span(text)));
    text.resize(got ? *got : 0);
    return text;
}

// The descriptors this process may hold, lowered for a scope.
class DescriptorLimit {
  public:
    explicit DescriptorLimit(rlim_t most) {
        ::getrlimit(RLIMIT_NOFILE, &old_);
        rlimit lowered = old_;
        lowered.rlim_cur = most;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }

  private:
    rlimit old_{};
};

TEST(Unpack, NamesAndPathsLongerThanTheSystemTakesAreRefusedNamingTheEntry) {
    struct Case {
        const char* name;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"a folder's name of 256 bytes", "a/" + std::string(256, 'n') + "/f"},
        {"a file's name of 256 bytes", "a/" + std::string(256, 'n')},
        {"a path of 4,096 bytes", repeated("a/", 2047) + "fg"},
        {"one entry 1,000,000 folders deep", repeated("a/", 1000000) + "f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path dest = dir / "dest";
        const auto archive =
            write_archive(dir / "a.zorv", {{"ok.txt", "ok"}, {c.path, "data"}, {"z.txt", "z"}});
        const auto run = run_unpack(archive, dest);
        ASSERT_FALSE(run.result);
        const std::string target = display_name(dest.string() + "/" + c.path);
        EXPECT_EQ(run.result.error(),
                  Error("failed to write " + target, {"File name too long (os error 36)"}));
        EXPECT_LE(target.size(), kLongestShownName);
        ASSERT_EQ(run.reports.size(), 3u);
        EXPECT_EQ(run.reports[2].message, "Extracting " + display_name(c.path));
        // Nothing of it was made, and what came after it is not written.
        EXPECT_EQ(tree_of(dest), std::set<std::string>{"ok.txt"});
    }
}

TEST(Unpack, APathOfTheLongestLengthIsWritten) {
    TempDir dir;
    const std::string path = repeated("a/", 2047) + "f";
    ASSERT_EQ(path.size(), 4095u);
    const auto archive = write_archive(dir / "a.zorv", {{path, "deepest"}});
    const auto run = run_unpack(archive, dir / "dest");
    ASSERT_TRUE(run.result) << run.result.error().message();
    std::vector<std::string_view> names(2047, "a");
    names.push_back("f");
    EXPECT_EQ(read_below(dir / "dest", names), "deepest");
    // Its whole path is longer than a path the system takes in one call.
    const std::string removal = "rm -rf '" + (dir / "dest").string() + "'";
    EXPECT_EQ(std::system(removal.c_str()), 0);
}

TEST(Unpack, AChainDeeperThanTheDescriptorsAllowIsWrittenAndRemovedAgain) {
    // 1,900 levels of folders below a limit of 64 descriptors, within a whole path the system
    // still takes, so that the test reads what was written by path.
    const std::string deep = repeated("d/", 1900);
    TempDir dir;
    const std::vector<EntrySpec> entries = {
        {deep + "f1", "one"},
        {repeated("d/", 1000) + "f2", "two"},
        {repeated("d/", 1899) + "e/f3", "three"},
        {repeated("d/", 3) + "f4", "four"},
        {deep + "g/f5", "five"},
        {"top.txt", "top"},
    };
    const auto good = write_archive(dir / "good.zorv", entries);
    const auto bad = write_archive(dir / "bad.zorv", {{"x/" + deep + "f", "x", 1, true}});
    testing::OperationRun written;
    testing::OperationRun refused;
    {
        DescriptorLimit limit(64);
        written = run_unpack(good, dir / "good");
        refused = run_unpack(bad, dir / "bad");
    }
    ASSERT_TRUE(written.result) << written.result.error().message();
    for (const EntrySpec& entry : entries)
        EXPECT_EQ(testing::read_file(dir / "good" / entry.path), entry.data) << entry.path.size();

    // The entry failed its digest once its 1,901 folders were made: they all go again.
    ASSERT_FALSE(refused.result);
    EXPECT_EQ(refused.result.error().message(),
              "archive hash mismatch for entry: " + display_name("x/" + deep + "f"));
    EXPECT_TRUE(fs::is_empty(dir / "bad"));
}

TEST(Verify, LongNamesAreCutInErrorsAndReports) {
    TempDir dir;
    // Two-byte characters, so that the cut falls inside one.
    const std::string path = repeated("\xC3\xA9", 100000);
    const auto archive = write_archive(dir / "a.zorv", {{path, "x", 1, true}});
    const std::string shown = repeated("\xC3\xA9", 2046) + "\xE2\x80\xA6";
    const auto verified =
        testing::run_operation([&](const ProgressCallback& on_progress, const auto& print) {
            return archive::detail::verify_operation(archive, on_progress, print);
        });
    ASSERT_FALSE(verified.result);
    EXPECT_EQ(verified.result.error().message(), "archive hash mismatch for entry: " + shown);
    EXPECT_EQ(verified.reports, (std::vector<ProgressPayload>{{0, 1, "Verifying " + shown}}));

    const auto unpacked = run_unpack(archive, dir / "dest");
    ASSERT_FALSE(unpacked.result);
    EXPECT_EQ(unpacked.result.error().message(), "archive hash mismatch for entry: " + shown);
    EXPECT_EQ(unpacked.reports, (std::vector<ProgressPayload>{{0, 1, "Extracting " + shown}}));
}

}  // namespace
}  // namespace zembrix::extraction
