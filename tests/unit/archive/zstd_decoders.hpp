// Every decoder an archive meets: zstd's one-shot and streaming decoders of the linked library,
// the zstd command, our reader's frame decoder and the whole-payload decompression.
#pragma once

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>

#include "archive/format.hpp"
#include "archive/frame_decoder.hpp"
#include "temp_dir.hpp"

namespace zembrix::testing {

// One call with room for `capacity` bytes, or for the size the frame declares.
inline Bytes decompress_one_shot(std::span<const std::byte> frame, std::size_t capacity) {
    const unsigned long long declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
    EXPECT_NE(declared, ZSTD_CONTENTSIZE_ERROR);
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN) capacity = static_cast<std::size_t>(declared);
    Bytes out(capacity);
    const std::size_t r = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
    EXPECT_FALSE(ZSTD_isError(r)) << ZSTD_getErrorName(r);
    if (ZSTD_isError(r)) return {};
    out.resize(r);
    return out;
}

// Streams the frame through a decoder limited to the 2 MiB window, a few KiB at a time, so
// that it keeps only its own window of history.
inline Bytes decompress_streaming(std::span<const std::byte> frame) {
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, 21);
    Bytes out;
    std::byte chunk[4096];
    ZSTD_inBuffer in{frame.data(), 0, 0};
    std::size_t r = 1;
    while (r != 0) {
        in.size = std::min(frame.size(), in.size + 1000);
        ZSTD_outBuffer o{chunk, sizeof chunk, 0};
        r = ZSTD_decompressStream(dctx, &o, &in);
        if (ZSTD_isError(r)) {
            ADD_FAILURE() << ZSTD_getErrorName(r);
            break;
        }
        out.insert(out.end(), chunk, chunk + o.pos);
        if (in.pos == frame.size() && o.pos == 0 && r != 0) {
            ADD_FAILURE() << "frame ends early";
            break;
        }
    }
    ZSTD_freeDCtx(dctx);
    EXPECT_EQ(in.pos, frame.size());
    return out;
}

// The zstd command's own reading of the frame.
inline Bytes decompress_with_command(std::span<const std::byte> frame) {
    TempDir dir;
    write_file(dir / "f.zst",
               std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size()));
    const std::string command =
        "zstd -q -d -c " + (dir / "f.zst").string() + " > " + (dir / "f").string();
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const std::string text = read_file(dir / "f");
    const auto* b = reinterpret_cast<const std::byte*>(text.data());
    return Bytes(b, b + text.size());
}

// Our reader's decoder, block by block through its ring (`lag` bytes beyond the window).
inline Bytes decompress_with_frame_decoder(std::span<const std::byte> frame, std::size_t lag) {
    std::span<const std::byte> left = frame;
    archive::MemoryBudget budget(std::uint64_t{1} << 32);
    auto decoder = archive::FrameDecoder::create(
        [&](std::span<std::byte> room) -> Result<std::size_t> {
            const std::size_t n = std::min(room.size(), left.size());
            std::copy_n(left.begin(), n, room.begin());
            left = left.subspan(n);
            return n;
        },
        lag, nullptr, budget);
    if (!decoder) {
        ADD_FAILURE() << decoder.error().message();
        return {};
    }
    Bytes out;
    for (;;) {
        auto piece = (*decoder)->next();
        if (!piece) {
            ADD_FAILURE() << piece.error().message();
            return {};
        }
        if (piece->empty()) return out;
        out.insert(out.end(), piece->begin(), piece->end());
    }
}

inline void expect_every_decoder_reads(std::span<const std::byte> frame,
                                       std::span<const std::byte> expected) {
    const auto same = [&](const Bytes& got) {
        return std::equal(got.begin(), got.end(), expected.begin(), expected.end());
    };
    // One byte of room more than expected, so that a longer output shows.
    EXPECT_TRUE(same(decompress_one_shot(frame, expected.size() + 1))) << "one-shot";
    EXPECT_TRUE(same(decompress_streaming(frame))) << "streaming";
    EXPECT_TRUE(same(decompress_with_command(frame))) << "zstd -d";
    EXPECT_TRUE(same(decompress_with_frame_decoder(frame, 0))) << "frame decoder";
    auto ours = archive::decompress_payload(frame);
    ASSERT_TRUE(ours) << ours.error().message();
    EXPECT_TRUE(std::ranges::equal(ours->bytes(), expected)) << "decompress_payload";
}

}  // namespace zembrix::testing
