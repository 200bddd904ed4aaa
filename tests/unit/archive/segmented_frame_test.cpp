// The segmented frame: standard decoders read it whole, whatever the segments hold and wherever
// they end, and a first segment compressed again splices before the unchanged rest.
#include "archive/segmented_frame.hpp"

#define ZSTD_STATIC_LINKING_ONLY
#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>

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

void expect_every_decoder_reads(const SegmentedFrame& frame, std::span<const std::byte> payload) {
    const Bytes bytes = frame.bytes();
    ASSERT_EQ(bytes.size(), frame.size());
    testing::expect_every_decoder_reads(bytes, payload);
}

struct FrameCase {
    const char* name;
    std::function<Bytes()> payload;
    SegmentPlan plan;
};

TEST(SegmentedFrame, EveryDecoderReadsTheWholePayload) {
    const std::vector<FrameCase> cases = {
        {"empty payload", [] { return Bytes{}; }, {256 * KiB, 2 * MiB}},
        {"a few bytes", [] { return records(100); }, {256 * KiB, 2 * MiB}},
        {"many one-block segments", [] { return records(3 * MiB + 5); }, {kBlock, kBlock}},
        {"boundaries at blocks, payload of whole blocks",
         [] { return records(24 * kBlock); },
         {kBlock, 3 * kBlock}},
        {"segments of the window, payload of whole windows",
         [] { return records(4 * kWindow); },
         {kWindow, kWindow}},
        {"payload of the window (one segment for the decoder)",
         [] { return records(kWindow); },
         {kBlock, kBlock}},
        {"payload one byte above the window",
         [] { return records(kWindow + 1); },
         {kBlock, kBlock}},
        {"tiny segments, shorter than a probe",
         [] { return records(300 * KiB); },
         {4 * KiB, 4 * KiB}},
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
         {kBlock, 512 * KiB}},
        {"history that begins with the dictionary magic",
         [] {
             // The history of the second segment starts at byte 40, after the changing bytes;
             // that of the later ones a window before them.
             Bytes out = records(3 * kWindow);
             const std::byte magic[4] = {std::byte{0x37}, std::byte{0xA4}, std::byte{0x30},
                                         std::byte{0xEC}};
             std::memcpy(out.data() + 40, magic, 4);
             std::memcpy(out.data() + kBlock, magic, 4);
             std::memcpy(out.data() + kBlock + kWindow, magic, 4);
             return out;
         },
         {kBlock, kWindow}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes payload = c.payload();
        auto frame = SegmentedFrame::compress(payload, 40, c.plan);
        ASSERT_TRUE(frame) << frame.error().message();
        expect_every_decoder_reads(*frame, payload);
    }
}

TEST(SegmentedFrame, HeaderDeclaresTheContentAndNothingElse) {
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{255}, std::size_t{65791}, kWindow, kWindow + 1}) {
        SCOPED_TRACE(size);
        const Bytes payload = records(size);
        auto frame = SegmentedFrame::compress(payload, 0, {kBlock, kWindow});
        ASSERT_TRUE(frame);
        const Bytes bytes = frame->bytes();
        ZSTD_frameHeader header{};
        ASSERT_EQ(ZSTD_getFrameHeader(&header, bytes.data(), bytes.size()), 0u);
        EXPECT_EQ(header.frameContentSize, size);
        EXPECT_EQ(header.checksumFlag, 0u);
        EXPECT_EQ(header.dictID, 0u);
        // A payload within the window is one segment for the decoder: its size is the window.
        EXPECT_EQ(header.windowSize, size > kWindow ? kWindow : size);
    }
}

TEST(SegmentedFrame, FirstSegmentCompressedAgainSplicesBeforeTheRest) {
    Bytes payload = records(5 * MiB);
    auto frame = SegmentedFrame::compress(payload, 30, {kBlock, MiB});
    ASSERT_TRUE(frame);
    const std::vector<std::span<const std::byte>> before = frame->pieces();
    const Bytes rest_before = [&] {
        Bytes b;
        for (std::size_t i = 2; i < before.size(); ++i)
            b.insert(b.end(), before[i].begin(), before[i].end());
        return b;
    }();

    // Only the changing bytes change, as the stored compressed size does between passes.
    for (std::size_t i = 22; i < 30; ++i) payload[i] = std::byte{0x5A};
    ASSERT_TRUE(frame->recompress_first());
    expect_every_decoder_reads(*frame, payload);

    // The other segments were left as they were, and they are what a fresh compression makes.
    const auto after = frame->pieces();
    Bytes rest_after;
    for (std::size_t i = 2; i < after.size(); ++i)
        rest_after.insert(rest_after.end(), after[i].begin(), after[i].end());
    EXPECT_EQ(rest_after, rest_before);
    auto fresh = SegmentedFrame::compress(payload, 30, {kBlock, MiB});
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->bytes(), frame->bytes());
}

TEST(SegmentedFrame, LaterSegmentsMatchTheWindowBeforeThem) {
    // The second half repeats the first, which lies just before it in the window: with that
    // history the second half costs next to nothing.
    std::mt19937_64 rng(3);
    Bytes half;
    append_random(half, MiB, rng);
    Bytes payload = half;
    payload.insert(payload.end(), half.begin(), half.end());
    auto frame = SegmentedFrame::compress(payload, 0, {MiB, MiB});
    ASSERT_TRUE(frame);
    EXPECT_LT(frame->size(), MiB + 64 * KiB);
    expect_every_decoder_reads(*frame, payload);
}

}  // namespace
}  // namespace zembrix::archive
