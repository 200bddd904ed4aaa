// The operations read the payload as it is decoded: an archive whose reading fails anywhere,
// even after its first entries, fails with that error before any entry's own, and unpack then
// leaves nothing written; small memory budgets still carry large payloads, and budgets too
// small end in "out of memory".
#define ZSTD_STATIC_LINKING_ONLY
#include <gtest/gtest.h>
#include <zstd.h>

#include <functional>
#include <random>

#include "archive/budget.hpp"
#include "archive/metadata.hpp"
#include "archive/pack.hpp"
#include "archive/verify.hpp"
#include "extraction/unpack.hpp"
#include "ops_support.hpp"
#include "temp_dir.hpp"
#include "zstd_frame.hpp"

namespace zembrix {
namespace {

namespace fs = std::filesystem;
using testing::EntrySpec;
using testing::raw_payload;
using testing::TempDir;

// Three entries, in a folder of their own and beside it, with enough data to take several
// decoded pieces; the first's digest is wrong when `bad_first`.
std::vector<EntrySpec> entries(bool bad_first) {
    // 700 << 10 is 716800 bytes, so the middle entry is large enough to span several decoded
    // pieces.
    std::string big(700 << 10, 'x');
    // Sets every 13th byte to the low byte of its index (byte 26 becomes 26), so the data is not
    // one long run of 'x'.
    for (std::size_t i = 0; i < big.size(); i += 13) big[i] = static_cast<char>(i);
    // Fields go in the order path, data, time and wrong digest; only the first entry has a time,
    // and only it can carry a wrong digest.
    return {{"sub/one.txt", "one", 1700000000, bad_first}, {"sub/big.bin", big}, {"three", "3"}};
}

// One row of the fault table: its name for the trace, a maker for the damaged archive's bytes, and
// the exact error message every operation must return for it.
struct Fault {
    const char* name;
    std::function<std::string()> file;  // the archive's bytes
    std::string error;
};

// The tag byte of the last entry's time, in the payload of entries(false).
std::size_t last_entry_tag(const std::string& raw) {
    return raw.rfind("three") + 5 + 8;
}

// Each maker writes its archive in a TempDir that is removed when the lambda returns, so only the
// bytes it returns survive. The rows that build bytes by hand put `header` in front of a single
// zstd frame.
std::vector<Fault> faults() {
    // The length is given so that the embedded zero byte is kept, which a plain C string would cut
    // off.
    const std::string header("ZORV\x01\x00", 6);
    return {
        {"a frame cut short at its end",
         [=] {
             TempDir dir;
             const auto path = testing::write_archive(dir / "a.zorv", entries(false));
             std::string bytes = testing::read_file(path);
             // Dropping the last two bytes leaves the final frame without its end, so decoding
             // fails only after the earlier entries have come out.
             bytes.resize(bytes.size() - 2);
             return bytes;
         },
         "incomplete frame"},
        {"a damaged last block",
         [=] {
             TempDir dir;
             const auto path = testing::write_archive(dir / "a.zorv", entries(false));
             std::string bytes = testing::read_file(path);
             bytes[bytes.size() - 3] = '\x07';  // the reserved block type
             return bytes;
         },
         "Data corruption detected"},
        {"no frame after the payload's frame",
         [=] { return header + testing::zstd_frame(raw_payload(entries(false))) + "junk"; },
         "Unknown frame descriptor"},
        {"a bad tag in the last entry",
         [=] {
             std::string raw = raw_payload(entries(false));
             // Changes a byte that the payload's own reader checks. The zstd frame around it stays
             // valid, so the error comes from reading the entry, not from decoding.
             raw[last_entry_tag(raw)] = '\x02';
             return header + testing::zstd_frame(raw);
         },
         "tag for enum is not valid, found 2"},
        {"a bad tag, then a frame that cannot be decoded",
         [=] {
             std::string raw = raw_payload(entries(false));
             raw[last_entry_tag(raw)] = '\x02';
             // The same bad tag, but with "junk" after the frame; the expected message is the
             // frame error, so a decoding error is reported ahead of an entry's parse error even
             // when the entry comes first in the stream.
             return header + testing::zstd_frame(raw) + "junk";
         },
         "Unknown frame descriptor"},
        {"the payload ends inside the last entry",
         [=] {
             const std::string raw = raw_payload(entries(false));
             // Drops the payload's last byte before compressing, so the frame is whole but the
             // last entry runs past the end of the decoded data.
             return header + testing::zstd_frame(raw.substr(0, raw.size() - 1));
         },
         "io error: unexpected end of file"},
        {"a payload version of 2",
         [=] {
             std::string raw = raw_payload(entries(false));
             // The payload's first byte is the version the reader checks; the frame itself is
             // still valid.
             raw[0] = '\x02';
             return header + testing::zstd_frame(raw);
         },
         "archive version 2 is not supported"},
    };
}

// One of the three operations under test, run the same way so that each fault can be tried against
// all of them.
struct Operation {
    const char* name;
    // Runs it on the archive; the reports it made.
    std::function<Result<>(const fs::path&, const fs::path&, std::vector<ProgressPayload>&,
                           std::vector<std::string>&)>
        run;
};

// Verify and unpack pass on their reports and printed lines. Reading the metadata makes neither,
// and it ignores the destination, so its rows only check the returned error.
std::vector<Operation> operations() {
    return {
        {"verify",
         [](const fs::path& archive, const fs::path&, std::vector<ProgressPayload>& reports,
            std::vector<std::string>& printed) {
             testing::Lines lines;
             auto r = archive::detail::verify_operation(
                 archive, [&](ProgressPayload p) { reports.push_back(std::move(p)); },
                 lines.printer());
             // Copies the printed lines out only after the operation returns, so they include
             // everything it printed.
             printed = lines.lines;
             return r;
         }},
        {"unpack",
         [](const fs::path& archive, const fs::path& destination,
            std::vector<ProgressPayload>& reports, std::vector<std::string>& printed) {
             testing::Lines lines;
             auto r = extraction::detail::unpack_operation(
                 archive, destination, [&](ProgressPayload p) { reports.push_back(std::move(p)); },
                 lines.printer());
             printed = lines.lines;
             return r;
         }},
        {"the metadata",
         [](const fs::path& archive, const fs::path&, std::vector<ProgressPayload>&,
            std::vector<std::string>&) {
             auto r = archive::read_archive_metadata(archive);
             // Drops the metadata value and keeps only success or the error, so this row fits the
             // same Result<> as the others.
             if (!r) return Result<>(std::unexpected(r.error()));
             return Result<>{};
         }},
    };
}

TEST(Streaming, AnErrorOfReadingAnywhereComesFirstAndLeavesNothingWritten) {
    // 7 faults by 3 operations by 2 destination states makes 42 runs. Each one gets its own
    // TempDir and a freshly written archive.
    for (const Fault& fault : faults()) {
        for (const Operation& operation : operations()) {
            // Into a destination that unpack makes itself, and into one that was there.
            for (const bool destination_existed : {false, true}) {
                SCOPED_TRACE(std::string(fault.name) + ", " + operation.name +
                             (destination_existed ? ", into a folder that was there" : ""));
                TempDir dir;
                testing::write_file(dir / "a.zorv", fault.file());
                // The destination sits two levels below the TempDir, so whether "made" exists
                // afterwards shows if unpack created any folder at all.
                const fs::path destination = dir / "made/dest";
                if (destination_existed) fs::create_directories(destination);
                std::vector<ProgressPayload> reports;
                std::vector<std::string> printed;
                const Result<> result =
                    operation.run(dir / "a.zorv", destination, reports, printed);
                ASSERT_FALSE(result);
                // On failure no summary or other line may be printed.
                EXPECT_TRUE(printed.empty());
                EXPECT_EQ(result.error().message(), fault.error);
                // A folder that already existed must be left empty. Otherwise not even its parent
                // may have been created. For verify and the metadata both checks hold trivially.
                if (destination_existed)
                    EXPECT_TRUE(fs::is_empty(destination));
                else
                    EXPECT_FALSE(fs::exists(dir / "made"));
            }
        }
    }
}

TEST(Streaming, AnErrorOfReadingComesBeforeAnEarlierEntrysDigest) {
    // The first entry's digest is wrong, and the archive's frame is cut short after it.
    TempDir dir;
    const auto path = testing::write_archive(dir / "a.zorv", entries(true));
    std::string bytes = testing::read_file(path);
    // The same two-byte cut as the first fault, now on an archive whose first entry would also
    // fail its digest check.
    bytes.resize(bytes.size() - 2);
    testing::write_file(path, bytes);
    for (const Operation& operation : operations()) {
        SCOPED_TRACE(operation.name);
        std::vector<ProgressPayload> reports;
        std::vector<std::string> printed;
        const Result<> result = operation.run(path, dir / "dest", reports, printed);
        EXPECT_TRUE(printed.empty());
        ASSERT_FALSE(result);
        // The frame error is returned even though the bad digest belongs to an entry that comes
        // earlier in the stream.
        EXPECT_EQ(result.error().message(), "incomplete frame");
        EXPECT_FALSE(fs::exists(dir / "dest"));
    }
    // Whole, the same archive fails at its first entry, which unpack then leaves unwritten.
    const auto whole = testing::write_archive(dir / "b.zorv", entries(true));
    std::vector<ProgressPayload> reports;
    std::vector<std::string> printed;
    // Index 1 of operations() is unpack.
    const Result<> result = operations()[1].run(whole, dir / "dest", reports, printed);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "archive hash mismatch for entry: sub/one.txt");
    // Unpack has created the destination itself, but neither sub/ nor any file, because the first
    // entry failed.
    EXPECT_TRUE(fs::is_empty(dir / "dest"));
    ASSERT_EQ(reports.size(), 1u);
    // One report only: the "Extracting" of entry 0 of 3. No "Extracted" follows it.
    EXPECT_EQ(reports[0], (ProgressPayload{0, 3, "Extracting sub/one.txt"}));
}

TEST(Streaming, TensOfThousandsOfSmallEntriesComeBackWholeInOrder) {
    // Small entries go to the workers in runs while the list of entries in flight grows and
    // is taken from: every one of them is written once, and reported once, in order.
    TempDir dir;
    std::vector<EntrySpec> specs;
    // Spreads entries over 97 folders with sizes from 0 to 299. For example, i = 301 gives
    // "d10/f301", holding 1 byte of 'p'. Multiples of 300 are empty.
    for (int i = 0; i < 30000; ++i)
        specs.emplace_back(
            "d" + std::to_string(i % 97) + "/f" + std::to_string(i),
            std::string(static_cast<std::size_t>(i % 300), static_cast<char>('a' + i % 26)));
    const auto path = testing::write_archive(dir / "many.zorv", specs);
    for (const Operation& operation : operations()) {
        SCOPED_TRACE(operation.name);
        std::vector<ProgressPayload> reports;
        std::vector<std::string> printed;
        // Unpack writes into "out" here. The metadata row ignores the destination and makes no
        // reports, so it is skipped just below.
        ASSERT_TRUE(operation.run(path, dir / "out", reports, printed));
        if (std::string(operation.name) == "the metadata") continue;
        // Exactly two reports per entry, with none lost or repeated.
        ASSERT_EQ(reports.size(), 2 * specs.size());
        for (std::size_t i = 0; i < specs.size(); ++i) {
            // Entry i's "Extracting" carries i and its "Extracted" carries i + 1, so counting by
            // index also checks the order.
            EXPECT_EQ(reports[2 * i].current, i);
            ASSERT_EQ(reports[2 * i + 1].current, i + 1);
        }
    }
    // Compares the files left by unpack for every seventh entry: 0, 7, 14 and so on, 4286 in all.
    for (std::size_t i = 0; i < specs.size(); i += 7)
        ASSERT_EQ(testing::read_file(dir / "out" / specs[i].path), specs[i].data) << specs[i].path;
}

TEST(Streaming, SmallBudgetsCarryLargePayloadsAndTooSmallOnesEndInOutOfMemory) {
    TempDir dir;
    // A fixed seed makes the noise the same on every run.
    std::mt19937_64 rng(11);
    // 9 << 20 is 9 MiB.
    std::string noise(9 << 20, '\0');
    // Each byte makes two draws: about one in seven takes an arbitrary byte value, and the rest
    // are 'a', 'b' or 'c'. The data is neither random throughout nor one run.
    for (char& c : noise) c = static_cast<char>(rng() % 7 == 0 ? rng() : 'a' + rng() % 3);
    testing::write_file(dir / "in/noise.bin", noise);
    // 13 MiB of zero bytes, which compress to very little but still have to pass through the
    // decoder.
    testing::write_file(dir / "in/zeros.bin", std::string(13 << 20, '\0'));
    // 300 files of i * 37 bytes, from empty up to 11063 bytes. With the two large files this makes
    // the 302 entries checked below.
    for (int i = 0; i < 300; ++i)
        testing::write_file(dir / "in/small" / std::to_string(i), std::string(i * 37, 'k'));
    {
        // Less than the payload, more than the smallest buffers.
        const testing::ScopedBudget budget(40 << 20);
        testing::Lines lines;
        // Runs an operation with a progress callback that drops every report, and with the shared
        // printer.
        const auto run = [&](auto&& operation) {
            return operation(ProgressCallback([](auto) {}), lines.printer());
        };
        ASSERT_TRUE(run([&](const auto& progress, const auto& print) {
            return archive::detail::pack_operation(dir / "in", dir / "a.zorv", progress, print);
        }));
        ASSERT_TRUE(run([&](const auto& progress, const auto& print) {
            return archive::detail::verify_operation(dir / "a.zorv", progress, print);
        }));
        ASSERT_TRUE(run([&](const auto& progress, const auto& print) {
            return extraction::detail::unpack_operation(dir / "a.zorv", dir / "out", progress,
                                                        print);
        }));
        auto metadata = archive::read_archive_metadata(dir / "a.zorv");
        ASSERT_TRUE(metadata);
        // 302 is noise.bin, zeros.bin and the 300 small files.
        EXPECT_EQ(metadata->files.size(), 302u);
        EXPECT_EQ(testing::read_file(dir / "out/noise.bin"), noise);
        EXPECT_EQ(testing::read_file(dir / "out/zeros.bin"), std::string(13 << 20, '\0'));
        EXPECT_EQ(testing::read_file(dir / "out/small/299"), std::string(299 * 37, 'k'));
    }
    // A 1 MiB budget, under which each operation must stop with out_of_memory.
    const testing::ScopedBudget budget(1 << 20);
    testing::Lines lines;
    const auto out_of_memory = [](const Result<>& r) {
        // Only the out_of_memory error counts here; any other error or a success fails the check.
        return !r && r.error() == zembrix::out_of_memory();
    };
    EXPECT_TRUE(out_of_memory(archive::detail::pack_operation(
        dir / "in", dir / "b.zorv", [](auto) {}, lines.printer())));
    // A pack that runs out of memory must not leave a partial archive behind.
    EXPECT_FALSE(fs::exists(dir / "b.zorv"));
    // a.zorv was written under the larger budget, so this failure comes from the budget alone.
    EXPECT_TRUE(out_of_memory(archive::detail::verify_operation(
        dir / "a.zorv", [](auto) {}, lines.printer())));
    EXPECT_TRUE(out_of_memory(extraction::detail::unpack_operation(
        dir / "a.zorv", dir / "out2", [](auto) {}, lines.printer())));
    // Unpack must not even create the destination when it runs out of memory.
    EXPECT_FALSE(fs::exists(dir / "out2"));
    // These lines are shared by the three failed runs, and none of them may print anything.
    EXPECT_TRUE(lines.lines.empty());
}

}  // namespace
}  // namespace zembrix
