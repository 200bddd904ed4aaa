// zembrix_cli under address-space limits, a child process per limit: from the smallest limit the
// program starts under up to ones its operations succeed under, every run of pack, unpack,
// verify and info either succeeds or ends in the one out-of-memory error with exit code 1. None
// meets a signal, prints another error, or leaves behind something that claims to be complete.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "run_program.hpp"
#include "temp_dir.hpp"

namespace zembrix::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1 << 20;

// The error of a run short of memory: the plain one, or the refusal of a payload whose
// declared size is more than the limit leaves.
bool is_out_of_memory(const std::string& err) {
    return err == "Error: out of memory\n" ||
           (err.starts_with("Error: out of memory\n\nCaused by:\n    the archive's payload of ") &&
            err.ends_with(" bytes does not fit in memory\n"));
}

// The smallest limit, in whole MiB, under which the program starts and prints its version:
// below it the loader itself cannot map the program.
std::uint64_t startup_limit(const std::string& cwd) {
    for (std::uint64_t mib = 4;; ++mib) {
        const ProgramRun run = run_cli_with_memory_limit({"--version"}, cwd, mib * kMiB);
        if (run.exit_code == 0) return mib;
        if (mib > 256) {
            ADD_FAILURE() << "the program does not start under 256 MiB: " << run.err;
            return mib;
        }
    }
}

struct Operation {
    const char* name;
    std::vector<std::string> args;
    std::uint64_t step_mib;
    // Checks a run that succeeded, and one that ran out of memory, in the folder given.
    std::function<void(const ProgramRun&)> succeeded;
    std::function<void()> ran_out;
    // Makes the folder ready for the next run.
    std::function<void()> reset;
};

TEST(MemoryLimits, EveryOperationSucceedsOrEndsInOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limits leave";
#endif
    TempDir dir;
    // Small files the read-ahead takes, in folders, and one large file read into place.
    std::vector<std::pair<fs::path, std::string>> files;
    for (int folder = 0; folder < 10; ++folder) {
        for (int file = 0; file < 100; ++file) {
            std::string content(4000, static_cast<char>('a' + folder));
            for (std::size_t i = 0; i < content.size(); i += 7)
                content[i] = static_cast<char>(file * 31 + i);
            files.emplace_back(
                fs::path("d" + std::to_string(folder)) / ("f" + std::to_string(file) + ".txt"),
                content);
        }
    }
    std::string large(3 * kMiB, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * i >> 7);
    files.emplace_back("large.bin", large);
    for (const auto& [path, content] : files) write_file(dir / "in" / path, content);

    // Packed as the runs below pack it, then kept under a name of its own.
    const ProgramRun reference = run_cli({"pack", "in", "out.zorv"}, dir.path());
    ASSERT_EQ(reference.exit_code, 0) << reference.err;
    fs::rename(dir / "out.zorv", dir / "reference.zorv");
    const std::string archive = read_file(dir / "reference.zorv");
    const ProgramRun listing = run_cli({"info", "reference.zorv"}, dir.path());
    ASSERT_EQ(listing.exit_code, 0) << listing.err;

    const auto unpacked_files_are_whole = [&] {
        // Whatever was written is complete: a file there holds exactly the original bytes.
        std::error_code ec;
        for (const auto& [path, content] : files) {
            if (fs::exists(dir / "out" / path, ec)) {
                EXPECT_EQ(read_file(dir / "out" / path), content) << path;
            }
        }
    };
    const std::vector<Operation> operations = {
        {"pack",
         {"pack", "in", "out.zorv"},
         6,
         [&](const ProgramRun& run) {
             EXPECT_EQ(run.out, reference.out);
             EXPECT_TRUE(read_file(dir / "out.zorv") == archive);
         },
         [&] { EXPECT_FALSE(fs::exists(dir / "out.zorv")); },
         [&] { fs::remove(dir / "out.zorv"); }},
        {"unpack",
         {"unpack", "reference.zorv", "out"},
         2,
         [&](const ProgramRun& run) {
             EXPECT_EQ(run.out, "Extracted archive into out\n");
             unpacked_files_are_whole();
             for (const auto& [path, content] : files) EXPECT_TRUE(fs::exists(dir / "out" / path));
         },
         unpacked_files_are_whole,
         [&] { fs::remove_all(dir / "out"); }},
        {"verify",
         {"verify", "reference.zorv"},
         2,
         [&](const ProgramRun& run) {
             EXPECT_EQ(run.out,
                       "Archive OK: reference.zorv (" + std::to_string(files.size()) + " files)\n");
         },
         [] {},
         [] {}},
        {"info",
         {"info", "reference.zorv"},
         2,
         [&](const ProgramRun& run) { EXPECT_EQ(run.out, listing.out); },
         [] {},
         [] {}},
    };

    const std::uint64_t floor = startup_limit(dir.path());
    for (const Operation& operation : operations) {
        // Up to the limits it succeeds under, and a few beyond, where the rarer failures lie
        // (a thread that cannot start, a context that zstd cannot allocate).
        int successes = 0;
        for (std::uint64_t mib = floor; successes < 3; mib += operation.step_mib) {
            ASSERT_LT(mib, floor + 1024) << operation.name << " never succeeded";
            SCOPED_TRACE(std::string(operation.name) + " under " + std::to_string(mib) + " MiB");
            operation.reset();
            const ProgramRun run =
                run_cli_with_memory_limit(operation.args, dir.path(), mib * kMiB);
            if (run.exit_code == 0) {
                ++successes;
                EXPECT_EQ(run.err, "");
                operation.succeeded(run);
            } else {
                ASSERT_EQ(run.exit_code, 1) << run.err;
                EXPECT_TRUE(is_out_of_memory(run.err)) << run.err;
                EXPECT_EQ(run.out, "");
                operation.ran_out();
            }
        }
    }
}

}  // namespace
}  // namespace zembrix::testing
