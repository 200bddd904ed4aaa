// Archives laid out by hand as an attacker would make them: frames whose window or size would
// make a reader take more memory than its budget, a payload split over frames of different
// windows, paths of MiB between small entries, and more entries than the budget keeps a record
// of. Verify, unpack and the metadata reader each end as a reader must: with the archive read
// right, or with an error, never by a signal and never with memory beyond the budget.
#include <gtest/gtest.h>

#include <functional>

#include "archive/metadata.hpp"
#include "archive/verify.hpp"
#include "extraction/unpack.hpp"
#include "ops_support.hpp"
#include "temp_dir.hpp"
#include "zstd_frame.hpp"

namespace zembrix {
namespace {

namespace fs = std::filesystem;
using testing::append_raw_frame;
using testing::EntrySpec;
using testing::raw_payload;
using testing::TempDir;

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
const std::string kHeader("ZORV\x01\x00", 6);

// How each reader ended on one archive: "ok", or its error's message.
struct Ends {
    std::string verify, unpack, metadata;
    friend bool operator==(const Ends&, const Ends&) = default;
};

std::ostream& operator<<(std::ostream& out, const Ends& e) {
    return out << "verify: " << e.verify << ", unpack: " << e.unpack
               << ", metadata: " << e.metadata;
}

// "ok", or the error's message: its first 200 bytes, as it may name a path of MiB.
std::string message_of(const Result<>& r) {
    return r ? "ok" : r.error().message().substr(0, 200);
}

// Runs the three readers on `bytes`; unpack into a folder of its own, which must hold nothing
// when it fails.
Ends read_all(const std::string& bytes) {
    TempDir dir;
    testing::write_file(dir / "a.zorv", bytes);
    testing::Lines lines;
    Ends ends;
    ends.verify = message_of(archive::detail::verify_operation(
        dir / "a.zorv", [](auto) {}, lines.printer()));
    const Result<> unpacked = extraction::detail::unpack_operation(
        dir / "a.zorv", dir / "out", [](auto) {}, lines.printer());
    ends.unpack = message_of(unpacked);
    if (!unpacked) {
        EXPECT_TRUE(!fs::exists(dir / "out") || fs::is_empty(dir / "out"));
    }
    auto metadata = archive::read_archive_metadata(dir / "a.zorv");
    ends.metadata = metadata ? "ok" : metadata.error().message().substr(0, 200);
    return ends;
}

Ends all(const std::string& end) {
    return {end, end, end};
}

// `raw` in one frame of raw blocks with the given window, declaring its size or not.
std::string in_frame(std::string_view raw, bool declared, int window_log, int eighths = 0) {
    std::string file = kHeader;
    append_raw_frame(file, raw, declared ? std::optional<std::uint64_t>(raw.size()) : std::nullopt,
                     0, window_log, eighths);
    return file;
}

TEST(HostileFrames, AWindowBeyond128MiBIsRefusedWhateverTheFrameDeclares) {
    // Once decoded whole into room of the size it declared: a 182-byte archive crashed
    // verify and unpack, and a larger declaration took that much memory.
    const std::string raw = raw_payload({{"a.txt", "x"}});
    struct Case {
        const char* name;
        std::string file;
    };
    const Case cases[] = {
        {"144 MiB, its size declared", in_frame(raw, true, 27, 1)},
        {"144 MiB, its size unknown", in_frame(raw, false, 27, 1)},
        {"2 GiB, its size declared", in_frame(raw, true, 31)},
        {"144 MiB, declaring 1 GiB",
         [&] {
             std::string file = kHeader;
             append_raw_frame(file, raw, std::uint64_t{1} << 30, 0, 27, 1);
             return file;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_all(c.file), all("Frame requires too much memory for decoding"));
    }
}

TEST(HostileFrames, AWindowOf128MiBIsReadWhenTheBudgetHoldsItsRing) {
    std::string data(3 * MiB, '\0');
    for (std::size_t i = 0; i < data.size(); i += 4093) data[i] = static_cast<char>(i);
    const std::string raw = raw_payload({{"wide.bin", data}, {"b", "b"}});
    const std::string unknown_size = in_frame(raw, false, 27);
    const std::string declared_size = in_frame(raw, true, 27);
    EXPECT_EQ(read_all(unknown_size), all("ok"));
    EXPECT_EQ(read_all(declared_size), all("ok"));
    // A budget of 64 MiB cannot hold a window of 128 MiB, but a frame that declares a small
    // size needs no more room than that size.
    const testing::ScopedBudget budget(64 * MiB);
    EXPECT_EQ(read_all(unknown_size), all("Frame requires too much memory for decoding"));
    EXPECT_EQ(read_all(declared_size), all("ok"));
}

TEST(HostileFrames, ASecondFrameWithALargerWindowWaitsForTheEntriesOfTheFirst) {
    // Small entries of the first frame, gathered for the workers, still pointed into its ring
    // when the second frame replaced it: the workers read memory that was given back.
    std::vector<EntrySpec> specs;
    for (int i = 0; i < 40; ++i)
        specs.emplace_back("d/f" + std::to_string(i),
                           std::string(300 + i, static_cast<char>('a' + i % 26)));
    const std::string raw = raw_payload(specs);
    for (const bool skippable_between : {false, true}) {
        SCOPED_TRACE(skippable_between ? "a skippable frame between" : "frame after frame");
        const std::size_t split = raw.size() / 2;
        std::string file = kHeader;
        append_raw_frame(file, std::string_view(raw).substr(0, split), split, 0, 10);
        if (skippable_between) file += testing::skippable_frame("pad");
        append_raw_frame(file, std::string_view(raw).substr(split), raw.size() - split, 0, 23);
        TempDir dir;
        testing::write_file(dir / "a.zorv", file);
        testing::Lines lines;
        ASSERT_TRUE(archive::detail::verify_operation(
            dir / "a.zorv", [](auto) {}, lines.printer()));
        ASSERT_TRUE(extraction::detail::unpack_operation(
            dir / "a.zorv", dir / "out", [](auto) {}, lines.printer()));
        for (const EntrySpec& spec : specs)
            ASSERT_EQ(testing::read_file(dir / "out" / spec.path), spec.data) << spec.path;
    }
}

TEST(HostileFrames, LongPathsBetweenSmallEntriesDoNotOverrunTheRing) {
    // Valid entries of 100 bytes, each after a path of 4 MiB: a run of them spans more of the
    // payload than the ring holds (here 32 MiB of lag and a 2 MiB window), though their data
    // is small.
    const testing::ScopedBudget budget(128 * MiB);
    std::vector<EntrySpec> specs;
    for (int i = 0; i < 12; ++i)
        specs.emplace_back(std::to_string(i) + "/" + std::string(4 * MiB, 'a'),
                           std::string(100, static_cast<char>('0' + i)));
    TempDir dir;
    testing::write_archive(dir / "a.zorv", specs);
    testing::Lines lines;
    EXPECT_EQ(message_of(archive::detail::verify_operation(
                  dir / "a.zorv", [](auto) {}, lines.printer())),
              "ok");
    EXPECT_EQ(lines.lines,
              std::vector<std::string>{"Archive OK: " + (dir / "a.zorv").string() + " (12 files)"});
}

TEST(HostileFrames, PathsAreReadWithinTheBudgetOrEndInOutOfMemory) {
    const testing::ScopedBudget budget(32 * MiB);
    const std::string long_path(48 * MiB, 'p');
    // Once read whatever the budget left: a path of 256 MiB took unpack down, a files list
    // path of 700 MiB info.
    TempDir dir;
    testing::write_archive(dir / "entry.zorv", {{long_path, "x"}});
    testing::write_archive(dir / "files.zorv", {{"a", "x"}}, [&](archive::ArchivePayload& p) {
        p.metadata.files[0].relative_path = long_path;
    });
    for (const char* name : {"entry.zorv", "files.zorv"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_all(testing::read_file(dir / name)), all("out of memory"));
    }
    // One the budget holds is read.
    testing::write_archive(dir / "within.zorv", {{std::string(4 * MiB, 'p'), "x"}});
    testing::Lines lines;
    EXPECT_EQ(message_of(archive::detail::verify_operation(
                  dir / "within.zorv", [](auto) {}, lines.printer())),
              "ok");
    EXPECT_TRUE(archive::read_archive_metadata(dir / "within.zorv"));
}

TEST(HostileFrames, WhatUnpackKeepsOfEveryEntryComesFromTheBudget) {
    // Its record of what it wrote grows with the entries: 4,000,000 of them once took unpack
    // past a cgroup of 64 MiB, to be stopped by the kernel.
    std::vector<EntrySpec> specs;
    for (int i = 0; i < 12000; ++i)
        specs.emplace_back("d" + std::to_string(i % 50) + "/" + std::to_string(i), "x");
    TempDir dir;
    testing::write_archive(dir / "many.zorv", specs);
    testing::Lines lines;
    {
        // The decoder, its lag and a little more: not the record of 12,000 entries.
        const testing::ScopedBudget budget(9 * MiB);
        EXPECT_EQ(message_of(extraction::detail::unpack_operation(
                      dir / "many.zorv", dir / "out", [](auto) {}, lines.printer())),
                  "out of memory");
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
    const testing::ScopedBudget budget(64 * MiB);
    EXPECT_EQ(message_of(extraction::detail::unpack_operation(dir / "many.zorv", dir / "out",
                                                              [](auto) {}, lines.printer())),
              "ok");
    EXPECT_EQ(testing::read_file(dir / "out/d7/11957"), "x");
}

TEST(HostileFrames, AReportNamesAtMostTheFirst4096BytesOfAPath) {
    const std::string path = std::string(4092, 'r') + "étail";
    TempDir dir;
    testing::write_archive(dir / "a.zorv", {{path, "x"}});
    const auto run = testing::run_operation([&](const auto& progress, const auto& print) {
        return archive::detail::verify_operation(dir / "a.zorv", progress, print);
    });
    ASSERT_TRUE(run.result);
    // With its "…" the name takes at most 4,096 bytes; "é" takes bytes 4092 and 4093, so the
    // cut falls before it, inside no character.
    const std::string shown = std::string(4092, 'r') + "…";
    EXPECT_EQ(run.reports, (std::vector<ProgressPayload>{{0, 1, "Verifying " + shown},
                                                         {1, 1, "Verified " + shown}}));
}

}  // namespace
}  // namespace zembrix
