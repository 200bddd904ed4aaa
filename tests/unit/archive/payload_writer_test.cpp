// The payload writer's frame: standard decoders and our own read it whole, whatever the
// segments hold and wherever they end, with the stored compressed size its real length.
#include "archive/payload_writer.hpp"

#define ZSTD_STATIC_LINKING_ONLY
#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>

#include "archive/layout.hpp"
#include "zstd_decoders.hpp"

namespace zembrix::archive {
namespace {

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;
constexpr std::size_t kBlock = 128 * KiB;
constexpr std::size_t kWindow = 2 * MiB;

// Bytes that zstd compresses with repeat offsets: records of text and runs of zero bytes,
// which a compressor that starts with the frame's initial repeat offsets codes at once.
void append_records(Bytes& out, std::size_t size, std::mt19937_64& rng) {
    static const char* const kWords[] = {"entry", "folder", "frame", "header", "block", "path"};
    std::string text;
    while (text.size() < size) {
        text.append(24, '\0');
        for (int i = 0; i < 6; ++i) {
            text += kWords[rng() % 6];
            text += ' ';
        }
        text += std::to_string(rng() % 100000) + "\n";
    }
    const auto* b = reinterpret_cast<const std::byte*>(text.data());
    out.insert(out.end(), b, b + size);
}

void append_random(Bytes& out, std::size_t size, std::mt19937_64& rng) {
    for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<std::byte>(rng()));
}

Bytes records(std::size_t size) {
    std::mt19937_64 rng(size);
    Bytes out;
    append_records(out, size, rng);
    return out;
}

// A frame of the head (no files) followed by `rest` as one entry's data would be, pushed in
// pieces of `piece` bytes, or filled into rooms of that size on the writer's threads.
struct Written {
    Bytes frame;
    Bytes payload;  // what the frame must decode to
};

Written write(std::span<const std::byte> rest, WriterOptions options, std::size_t piece = 100 * KiB,
              bool rooms = false) {
    ArchiveMetadata metadata;
    const std::size_t head = layout::head_size(metadata.algorithm.size()) + layout::kCount;
    MemoryBudget budget(std::uint64_t{1} << 32);
    MemorySink sink;
    auto writer = PayloadWriter::start(sink, head + rest.size(), budget, options);
    EXPECT_TRUE(writer);
    if (!writer) return {};
    EXPECT_TRUE((*writer)->head(metadata, 0));
    for (std::size_t at = 0; at < rest.size(); at += piece) {
        const auto part = rest.subspan(at, std::min(piece, rest.size() - at));
        if (rooms) {
            EXPECT_TRUE((*writer)->data_filled_by(part.size(), [part](std::span<std::byte> room) {
                std::memcpy(room.data(), part.data(), part.size());
                return Result<>{};
            }));
        } else {
            EXPECT_TRUE((*writer)->data(part));
        }
    }
    auto length = (*writer)->finish();
    EXPECT_TRUE(length) << (length ? "" : length.error().message());
    writer->reset();
    Written out{std::move(sink.bytes), {}};
    EXPECT_EQ(length.value_or(0), out.frame.size());
    metadata.compressed_size = out.frame.size();
    out.payload.resize(head);
    layout::write_head(out.payload, metadata);
    layout::write_count(std::span(out.payload).subspan(head - layout::kCount), 0);
    out.payload.insert(out.payload.end(), rest.begin(), rest.end());
    return out;
}

struct FrameCase {
    const char* name;
    std::function<Bytes()> rest;
    WriterOptions options;
    bool rooms = false;
};

TEST(PayloadWriter, EveryDecoderReadsTheWholePayload) {
    const std::vector<FrameCase> cases = {
        {"the head alone", [] { return Bytes{}; }, {}},
        {"a few bytes", [] { return records(100); }, {}},
        {"many one-block segments", [] { return records(3 * MiB + 5); }, {kBlock, 3}},
        {"segments of whole blocks", [] { return records(24 * kBlock); }, {3 * kBlock, 2}},
        {"segments of the window", [] { return records(4 * kWindow); }, {kWindow, 4}},
        {"a payload of the window (one segment for the decoder)",
         [] { return records(kWindow - 38); },
         {kBlock, 2}},
        {"a payload one byte above the window", [] { return records(kWindow - 37); }, {kBlock, 2}},
        {"tiny segments, shorter than a probe", [] { return records(300 * KiB); }, {4 * KiB, 3}},
        {"rooms filled on the writer's threads",
         [] { return records(3 * MiB); },
         {kBlock, 4},
         true},
        {"segments that do not compress between ones that do",
         [] {
             std::mt19937_64 rng(7);
             Bytes out;
             for (int i = 0; i < 6; ++i) {
                 append_records(out, 700 * KiB, rng);
                 append_random(out, 900 * KiB, rng);
             }
             return out;
         },
         {512 * KiB, 3}},
        {"history that begins with the dictionary magic",
         [] {
             Bytes out = records(3 * kWindow);
             const std::byte magic[4] = {std::byte{0x37}, std::byte{0xA4}, std::byte{0x30},
                                         std::byte{0xEC}};
             std::memcpy(out.data(), magic, 4);
             std::memcpy(out.data() + kWindow - 38, magic, 4);
             std::memcpy(out.data() + 2 * kWindow - 38, magic, 4);
             return out;
         },
         {kWindow, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes rest = c.rest();
        const Written written = write(rest, c.options, c.rooms ? 64 * KiB : 100 * KiB, c.rooms);
        testing::expect_every_decoder_reads(written.frame, written.payload);
    }
}

TEST(PayloadWriter, HeaderDeclaresTheContentAndNothingElse) {
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{255}, std::size_t{65791}, kWindow, kWindow + 1}) {
        SCOPED_TRACE(size);
        const Written written = write(records(size), {kBlock, 2});
        const Bytes& bytes = written.frame;
        ZSTD_frameHeader header{};
        ASSERT_EQ(ZSTD_getFrameHeader(&header, bytes.data(), bytes.size()), 0u);
        EXPECT_EQ(header.frameContentSize, written.payload.size());
        EXPECT_EQ(header.checksumFlag, 0u);
        EXPECT_EQ(header.dictID, 0u);
        // A payload within the window is one segment for the decoder: its size is the window.
        const std::uint64_t content = written.payload.size();
        EXPECT_EQ(header.windowSize, content > kWindow ? kWindow : content);
    }
}

TEST(PayloadWriter, TheZstdCommandListsOneFrame) {
    // Segments, the raw head and the empty last block are one frame to every reader.
    const Written written = write(records(9 * MiB), {MiB, 4});
    testing::TempDir dir;
    testing::write_file(dir / "p.zst",
                        std::string_view(reinterpret_cast<const char*>(written.frame.data()),
                                         written.frame.size()));
    const std::string command =
        "zstd -l " + (dir / "p.zst").string() + " > " + (dir / "list").string() + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string listing = testing::read_file(dir / "list");
    // "Frames  Skips  Compressed ...", then the file's row, which begins with its frames.
    const std::size_t row = listing.find('\n');
    ASSERT_NE(row, std::string::npos) << listing;
    std::istringstream fields(listing.substr(row + 1));
    int frames = 0, skips = -1;
    fields >> frames >> skips;
    EXPECT_EQ(frames, 1) << listing;
    EXPECT_EQ(skips, 0) << listing;
}

TEST(PayloadWriter, CutsTheSameFrameWhateverTheThreads) {
    // The segments end where the sizes say, not where a thread happened to be.
    const Bytes rest = records(5 * MiB);
    const Written one = write(rest, {MiB, 1}, 77 * KiB);
    const Written four = write(rest, {MiB, 4}, 77 * KiB);
    EXPECT_EQ(one.frame, four.frame);
}

TEST(PayloadWriter, LaterSegmentsMatchTheWindowBeforeThem) {
    // The second half repeats the first, which lies just before it in the window: with that
    // history the second half costs next to nothing.
    std::mt19937_64 rng(3);
    Bytes half;
    append_random(half, MiB, rng);
    Bytes rest = half;
    rest.insert(rest.end(), half.begin(), half.end());
    const Written written = write(rest, {MiB, 2}, MiB);
    EXPECT_LT(written.frame.size(), MiB + 64 * KiB);
    testing::expect_every_decoder_reads(written.frame, written.payload);
}

TEST(PayloadWriter, AFailedFillFailsTheWriterWithTheEarliestError) {
    ArchiveMetadata metadata;
    MemoryBudget budget(std::uint64_t{1} << 30);
    MemorySink sink;
    const std::size_t head = layout::head_size(metadata.algorithm.size()) + layout::kCount;
    auto writer = PayloadWriter::start(sink, head + 4 * MiB, budget, {MiB, 3});
    ASSERT_TRUE(writer);
    ASSERT_TRUE((*writer)->head(metadata, 0));
    for (int i = 0; i < 4; ++i) {
        const auto r = (*writer)->data_filled_by(MiB, [i](std::span<std::byte> room) -> Result<> {
            std::memset(room.data(), i, room.size());
            if (i >= 1) return fail("room " + std::to_string(i));
            return {};
        });
        if (!r) break;
    }
    auto finished = (*writer)->finish();
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().message(), "room 1");
}

TEST(PayloadWriter, SmallBudgetsStillWriteAndTooSmallOnesRefuse) {
    const Bytes rest = records(6 * MiB);
    ArchiveMetadata metadata;
    const std::size_t head = layout::head_size(metadata.algorithm.size()) + layout::kCount;
    MemorySink sink;
    MemoryBudget small(24 * MiB);
    auto writer = PayloadWriter::start(sink, head + rest.size(), small);
    ASSERT_TRUE(writer);
    MemoryBudget tiny(MiB);
    auto refused = PayloadWriter::start(sink, head + rest.size(), tiny);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "out of memory");
}

}  // namespace
}  // namespace zembrix::archive
