// The segment coder: one zstd frame made of segments compressed on all cores as the payload
// streams past, each after the first with the window of bytes before it as history, so that
// every decoder reads the segments as one frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/bytes.hpp"
#include "core/error.hpp"

struct ZSTD_CCtx_s;

namespace zembrix::archive {

// The frame's window: how far back a segment's matches may reach.
inline constexpr std::size_t kFrameWindow = std::size_t{2} << 20;

// The frame header (RFC 8878, 3.1.1.1) of a frame of `content_size` bytes: level 3, no
// checksum, the content size declared, no dictionary id. Returns its length (at most 14).
std::size_t write_frame_header(std::uint64_t content_size, std::span<std::byte, 14> out);

// The block that ends a frame: an empty raw block marked last.
inline constexpr std::array<std::byte, 3> kLastBlock = {std::byte{1}, std::byte{0}, std::byte{0}};

// A raw block of `size` (at most 128 KiB) bytes: its 3-byte header, which the bytes follow.
std::array<std::byte, 3> raw_block_header(std::size_t size);

// Compresses segments, one after another, in a context of its own.
class SegmentCoder {
  public:
    // Fails to start (std::bad_alloc) when zstd cannot give it a context.
    SegmentCoder();
    ~SegmentCoder();
    SegmentCoder(const SegmentCoder&) = delete;
    SegmentCoder& operator=(const SegmentCoder&) = delete;

    // Compresses the `size` bytes at `segment` into blocks, none marked last, in `out`, and
    // returns them. The `history` bytes before `segment` in memory are the frame's bytes before
    // the segment that its matches may reach (at most the window). `after_first` is false only
    // for the frame's first compressed segment, before which the decoder still holds the
    // repeat offsets a fresh compressor assumes (1, 4, 8); any other segment opens with a block
    // whose first three matches are coded as new offsets, replacing those the decoder carries
    // over before a block may use them. Fails with zstd's error or "out of memory".
    Result<std::span<const std::byte>> compress(const std::byte* segment, std::size_t size,
                                                std::size_t history, bool after_first, Bytes& out);

    struct Opening;

  private:
    ZSTD_CCtx_s* cctx_;
    std::unique_ptr<Opening> opening_;
};

}  // namespace zembrix::archive
