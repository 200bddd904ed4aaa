// The compressed rest of an archive decoded block by block, in bounded memory whatever the size
// of the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>

#include "core/bytes.hpp"
#include "core/error.hpp"

struct ZSTD_DCtx_s;

namespace zembrix::archive {

// Where the decoded bytes its readers still need begin, so that the decoder does not write over
// them: the payload position before which nothing is read any more, and a way to wait until it
// reaches a position.
class HeldBytes {
  public:
    virtual ~HeldBytes() = default;
    // Blocks until nothing before payload position `position` is read any more.
    virtual void wait_released(std::uint64_t position) = 0;
};

// Where the bytes come from: the compressed rest of an archive, read in pieces.
using ReadSome = std::function<Result<std::size_t>(std::span<std::byte>)>;

// Decodes a stream of zstd frames (skippable ones skipped) into a ring of its own: each block
// is decoded next to the one before, and the ring holds the frame's window plus `lag` bytes
// for readers that still work on what was decoded, so its size never depends on the payload's.
// A frame whose window is larger than kLargestWindow is decoded whole instead, as one piece,
// when it declares its size and memory allows it.
class FrameDecoder {
  public:
    static constexpr std::uint64_t kLargestWindow = std::uint64_t{128} << 20;

    FrameDecoder(ReadSome read, std::size_t lag, HeldBytes* held);
    ~FrameDecoder();
    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

    // The next decoded bytes, valid until the readers have released them; empty once the last
    // frame has ended with the input. Fails with zstd's error name, "incomplete frame" for
    // input that ends inside a frame (or holds none), "Destination buffer is too small" for a
    // frame that holds more than it declares, or "out of memory".
    Result<std::span<const std::byte>> next();

    // The payload position after the bytes given so far.
    std::uint64_t position() const { return position_; }

  private:
    struct Piece {
        std::size_t at;  // in the ring
        std::size_t size;
        std::uint64_t end;  // the payload position after it
    };

    Result<> fill_input(std::size_t wanted);
    Result<bool> begin_frame();
    Result<std::span<const std::byte>> next_in_frame();
    Result<std::span<const std::byte>> decode_whole_frame(std::uint64_t declared,
                                                          unsigned header_size);
    Result<> make_ring(std::size_t size);
    std::byte* room_for_block();

    ReadSome read_;
    std::size_t lag_;
    HeldBytes* held_;
    ZSTD_DCtx_s* dctx_;

    // Mapped, never constructed byte by byte: a reader makes them for every archive.
    GrowableBuffer input_;
    std::size_t input_begin_ = 0;
    std::size_t input_end_ = 0;
    bool input_ended_ = false;
    std::uint64_t frames_ = 0;

    // The frame being decoded.
    bool in_frame_ = false;
    std::uint64_t declared_ = 0;  // its content size, ZSTD_CONTENTSIZE_UNKNOWN when unknown
    std::uint64_t frame_decoded_ = 0;
    std::size_t block_room_ = 0;

    GrowableBuffer ring_;
    std::size_t write_at_ = 0;
    std::deque<Piece> pieces_;  // in the ring, oldest first
    GrowableBuffer whole_;      // a frame decoded whole
    std::uint64_t position_ = 0;
};

}  // namespace zembrix::archive
