// The payload reader's texts: each charged to the budget as its bytes arrive, never by the
// length the payload claims, kept with the files list or given back with its entry.
#include <gtest/gtest.h>

#include "../ops/ops_support.hpp"
#include "archive/payload_reader.hpp"

namespace zembrix::archive {
namespace {

using testing::EntrySpec;

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

std::span<const std::byte> bytes_of(const std::string& s) {
    return std::as_bytes(std::span(s));
}

TEST(PayloadReader, AnEntrysPathIsChargedUntilItsHeaderEnds) {
    const std::string long_path(300'000, 'p');
    const std::string raw = testing::raw_payload({{"short", "a"}, {long_path, "b"}});
    const std::uint64_t start = 64 * MiB;
    MemoryBudget budget(start);
    auto reader = PayloadReader::over(bytes_of(raw), budget);
    ASSERT_TRUE(reader->read_head(false));
    // The files list was not kept: its paths are back.
    EXPECT_EQ(budget.left(), start);
    {
        auto first = reader->next_entry();
        ASSERT_TRUE(first && *first);
        EXPECT_EQ((*first)->charge.bytes(), start - budget.left());
    }
    EXPECT_EQ(budget.left(), start);
    auto second = reader->next_entry();
    ASSERT_TRUE(second && *second);
    EXPECT_EQ((*second)->metadata.relative_path, long_path);
    // At least the path, at most what doubling took to hold it.
    EXPECT_GE((*second)->charge.bytes(), long_path.size());
    EXPECT_LE((*second)->charge.bytes(), 2 * long_path.size());
    EXPECT_EQ((*second)->charge.bytes(), start - budget.left());
    second->reset();
    EXPECT_EQ(budget.left(), start);
}

TEST(PayloadReader, AFilesListKeptStaysChargedWithItsPaths) {
    const std::string raw = testing::raw_payload({{std::string(100'000, 'a'), "a"}, {"b", "b"}});
    const std::uint64_t start = 64 * MiB;
    MemoryBudget budget(start);
    {
        auto reader = PayloadReader::over(bytes_of(raw), budget);
        auto head = reader->read_head(true);
        ASSERT_TRUE(head);
        ASSERT_EQ(head->files.size(), 2u);
    }
    // The metadata may outlive the budget: what it keeps is never given back.
    EXPECT_GE(start - budget.left(), 100'000 + 4 * sizeof(FileMetadata));
}

TEST(PayloadReader, ALengthBeyondTheBudgetOrThePayloadTakesNothing) {
    // A path of 4 MiB in a budget of 1 MiB: the budget ends before the path does.
    {
        const std::string raw = testing::raw_payload({{std::string(4 * MiB, 'p'), "x"}});
        MemoryBudget budget(MiB);
        auto reader = PayloadReader::over(bytes_of(raw), budget);
        auto head = reader->read_head(false);
        ASSERT_FALSE(head);
        EXPECT_EQ(head.error(), out_of_memory());
        EXPECT_EQ(budget.left(), MiB);
        // A failed reader keeps its error.
        EXPECT_EQ(reader->next_entry().error(), out_of_memory());
    }
    // An algorithm that says it is 2^60 bytes long, over ten: the payload ends first.
    std::string raw("\x01\x00", 2);
    for (int i = 0; i < 8; ++i) raw.push_back(i == 7 ? '\x10' : '\0');
    raw += "ZSTDZSTDZS";
    MemoryBudget budget(MiB);
    auto reader = PayloadReader::over(bytes_of(raw), budget);
    auto head = reader->read_head(false);
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().message(), "io error: unexpected end of file");
    EXPECT_EQ(budget.left(), MiB);
}

}  // namespace
}  // namespace zembrix::archive
