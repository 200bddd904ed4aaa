// The compressed rest of an archive decoded block by block, in bounded memory whatever the size
// of the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "archive/budget.hpp"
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
// Its memory comes from a budget; a frame whose window is larger than kLargestWindow, or than
// the budget leaves room for, is refused, as the zstd program refuses it.
class FrameDecoder {
  public:
    static constexpr std::uint64_t kLargestWindow = std::uint64_t{128} << 20;

    // A decoder reading through `read`, whose ring and input are taken from `budget` (which
    // must outlive it), but for `lag` bytes of the ring that the caller has taken already.
    // "out of memory" when the budget does not hold its input buffer.
    static Result<std::unique_ptr<FrameDecoder>> create(ReadSome read, std::size_t lag,
                                                        HeldBytes* held, MemoryBudget& budget);
    ~FrameDecoder();
    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

    // The next decoded bytes, valid until the readers have released them; empty once the last
    // frame has ended with the input. Fails with zstd's error name, "incomplete frame" for
    // input that ends inside a frame (or holds none), "Destination buffer is too small" for a
    // frame that holds more than it declares, "Frame requires too much memory for decoding"
    // for a window too large for the ring, or "out of memory".
    Result<std::span<const std::byte>> next();

    // The payload position after the bytes given so far.
    std::uint64_t position() const { return position_; }

    // Who tells where the readers are from now on (none: each piece is read before the next
    // is asked for).
    void hold_through(HeldBytes* held) { held_ = held; }
    HeldBytes* held() const { return held_; }

  private:
    // A stretch of decoded bytes that lie one after another in the ring and in the payload:
    // blocks decoded next to each other join the stretch before them, so there are only as
    // many as the ring has wrapped since its oldest bytes, however small the blocks.
    struct Piece {
        std::size_t at;  // in the ring
        std::size_t size;
        std::uint64_t end;  // the payload position after it
    };

    FrameDecoder(ReadSome read, std::size_t lag, HeldBytes* held, MemoryBudget& budget);
    Result<> fill_input(std::size_t wanted);
    Result<bool> begin_frame();
    Result<std::span<const std::byte>> next_in_frame();
    Result<> make_ring(std::size_t size);
    std::byte* room_for_block();
    void release_before(std::uint64_t position);

    ReadSome read_;
    std::size_t lag_;
    HeldBytes* held_;
    MemoryBudget& budget_;
    ZSTD_DCtx_s* dctx_ = nullptr;
    Charge fixed_;  // the input buffer and zstd's context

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
    Charge ring_charge_;  // what the ring takes beyond the lag
    std::size_t write_at_ = 0;
    std::vector<Piece> pieces_;  // in the ring, oldest first
    std::uint64_t position_ = 0;
};

}  // namespace zembrix::archive
