// The frame decoder: zstd's buffer-less decoding, fed exactly what it asks for from an input
// buffer, each block decoded next to the previous one in a ring that wraps at block boundaries.
// A block is never decoded over bytes the readers hold or over the frame's window.
#define ZSTD_STATIC_LINKING_ONLY
#include "archive/frame_decoder.hpp"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "archive/zstd_memory.hpp"

namespace zembrix::archive {
namespace {

using detail::zstd_error;

// Input is read a MiB at a time; the buffer also holds the largest block zstd may ask for
// whole (a block header says at most 2 MiB) with a read's worth before it.
constexpr std::size_t kRead = std::size_t{1} << 20;
constexpr std::size_t kInputRoom = 3 * kRead + 4096;

std::unexpected<Error> zstd_failure(ZSTD_ErrorCode code) {
    return fail(zstd_error(static_cast<std::size_t>(-static_cast<int>(code))));
}

std::unexpected<Error> incomplete() {
    return fail("incomplete frame");
}

}  // namespace

FrameDecoder::FrameDecoder(ReadSome read, std::size_t lag, HeldBytes* held, MemoryBudget& budget)
    : read_(std::move(read)),
      lag_(lag),
      held_(held),
      budget_(budget),
      fixed_(budget),
      ring_charge_(budget) {}

Result<std::unique_ptr<FrameDecoder>> FrameDecoder::create(ReadSome read, std::size_t lag,
                                                           HeldBytes* held, MemoryBudget& budget) {
    std::unique_ptr<FrameDecoder> decoder(new (std::nothrow)
                                              FrameDecoder(std::move(read), lag, held, budget));
    if (!decoder) return fail(out_of_memory());
    if (auto taken = decoder->fixed_.take(kInputRoom + ZSTD_estimateDCtxSize()); !taken)
        return std::unexpected(std::move(taken.error()));
    decoder->dctx_ = detail::create_decompression_context();
    if (!decoder->dctx_ || !decoder->input_.reserve_exact(kInputRoom)) return fail(out_of_memory());
    decoder->input_.resize(kInputRoom);
    // A stretch begins at each wrap of the ring, and a block only goes where every older one
    // has been let go: there are never more than three.
    decoder->pieces_.reserve(8);
    return decoder;
}

FrameDecoder::~FrameDecoder() {
    ZSTD_freeDCtx(dctx_);
}

Result<> FrameDecoder::fill_input(std::size_t wanted) {
    if (input_end_ - input_begin_ >= wanted) return {};
    if (wanted > input_.size()) return zstd_failure(ZSTD_error_corruption_detected);
    if (input_begin_ + wanted > input_.size()) {
        std::memmove(input_.data(), input_.data() + input_begin_, input_end_ - input_begin_);
        input_end_ -= input_begin_;
        input_begin_ = 0;
    }
    while (!input_ended_ && input_end_ - input_begin_ < wanted) {
        const std::size_t room = std::min(kRead, input_.size() - input_end_);
        auto n = read_(std::span(input_.data() + input_end_, room));
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n < room) input_ended_ = true;
        input_end_ += *n;
    }
    return {};
}

Result<> FrameDecoder::make_ring(std::size_t size) {
    if (ring_.size() >= size) return {};
    // Everything decoded so far must have been read before the ring can go.
    if (held_) held_->wait_released(position_);
    pieces_.clear();
    write_at_ = 0;
    ring_ = GrowableBuffer();
    ring_charge_.release();
    // The lag is the caller's; the window and the blocks around it are the frame's.
    if (!ring_charge_.take(size - std::min(size, lag_)))
        return zstd_failure(ZSTD_error_frameParameter_windowTooLarge);
    if (!ring_.reserve_exact(size)) {
        ring_charge_.release();
        return fail(out_of_memory());
    }
    ring_.resize(size);
    return {};
}

// Starts the frame at the input, or skips a skippable one; false at the end of the input.
Result<bool> FrameDecoder::begin_frame() {
    for (;;) {
        if (auto r = fill_input(ZSTD_FRAMEHEADERSIZE_PREFIX(ZSTD_f_zstd1)); !r)
            return std::unexpected(r.error());
        if (input_end_ == input_begin_) {
            if (frames_ == 0) return incomplete();
            return false;
        }
        ZSTD_frameHeader header{};
        std::size_t r = 0;
        for (;;) {
            r = ZSTD_getFrameHeader(&header, input_.data() + input_begin_,
                                    input_end_ - input_begin_);
            if (ZSTD_isError(r)) return fail(zstd_error(r));
            if (r == 0) break;
            const std::size_t had = input_end_ - input_begin_;
            if (auto more = fill_input(r); !more) return std::unexpected(more.error());
            if (input_end_ - input_begin_ == had) return incomplete();
        }
        ++frames_;
        if (header.frameType == ZSTD_skippableFrame) {
            // Its content is skipped as it is read, however large it claims to be.
            std::uint64_t left = ZSTD_SKIPPABLEHEADERSIZE + header.frameContentSize;
            while (left > 0) {
                if (input_end_ == input_begin_) {
                    if (auto more = fill_input(1); !more) return std::unexpected(more.error());
                    if (input_end_ == input_begin_) return incomplete();
                }
                const std::size_t step = static_cast<std::size_t>(
                    std::min<std::uint64_t>(left, input_end_ - input_begin_));
                input_begin_ += step;
                left -= step;
            }
            continue;
        }
        // As the zstd program does, whatever the frame says its content holds: a window
        // larger than this costs more memory than any archive of ours needs.
        if (header.windowSize > kLargestWindow)
            return zstd_failure(ZSTD_error_frameParameter_windowTooLarge);
        declared_ = header.frameContentSize;
        frame_decoded_ = 0;
        // The window, the block being decoded and the one before it, and the readers' lag;
        // never more than the whole content of a frame that declares it.
        const std::uint64_t block = header.blockSizeMax;
        std::uint64_t size = header.windowSize + 2 * block + lag_;
        if (declared_ != ZSTD_CONTENTSIZE_UNKNOWN) size = std::min(size, declared_ + block);
        size = std::max<std::uint64_t>(
            size, ZSTD_decodingBufferSize_min(header.windowSize, header.frameContentSize));
        if (auto made = make_ring(static_cast<std::size_t>(size)); !made)
            return std::unexpected(made.error());
        block_room_ = header.blockSizeMax;
        const std::size_t begun = ZSTD_decompressBegin(dctx_);
        if (ZSTD_isError(begun)) return fail(zstd_error(begun));
        in_frame_ = true;
        return true;
    }
}

void FrameDecoder::release_before(std::uint64_t position) {
    // Waiting for the readers, the decoder asks for a stretch of room at once, not for one
    // block: woken for each block the readers let go, it would cost a wake-up a block.
    const std::uint64_t stretch = std::max<std::uint64_t>(lag_ / 4, block_room_);
    const std::uint64_t released = std::min(position_, position + stretch);
    if (held_) held_->wait_released(released);
    while (!pieces_.empty()) {
        Piece& oldest = pieces_.front();
        if (oldest.end <= released) {
            pieces_.erase(pieces_.begin());
            continue;
        }
        const std::uint64_t begin = oldest.end - oldest.size;
        if (begin < released) {
            const auto gone = static_cast<std::size_t>(released - begin);
            oldest.at += gone;
            oldest.size -= gone;
        }
        break;
    }
}

std::byte* FrameDecoder::room_for_block() {
    std::size_t at = write_at_;
    if (at + block_room_ > ring_.size()) at = 0;
    const auto covers = [&](const Piece& piece) {
        return at < piece.at + piece.size && piece.at < at + block_room_;
    };
    // The bytes decoded so far are let go oldest first, up to the last the block covers.
    while (std::any_of(pieces_.begin(), pieces_.end(), covers)) {
        const Piece& oldest = pieces_.front();
        std::uint64_t until = oldest.end;
        if (covers(oldest) && oldest.at >= at)
            until = oldest.end - oldest.size + std::min(oldest.size, at + block_room_ - oldest.at);
        release_before(until);
    }
    write_at_ = at;
    return ring_.data() + at;
}

Result<std::span<const std::byte>> FrameDecoder::next_in_frame() {
    for (;;) {
        const std::size_t wanted = ZSTD_nextSrcSizeToDecompress(dctx_);
        if (wanted == 0) {
            in_frame_ = false;
            return std::span<const std::byte>{};
        }
        if (auto r = fill_input(wanted); !r) return std::unexpected(r.error());
        if (input_end_ - input_begin_ < wanted) return incomplete();
        std::byte* out = room_for_block();
        // Never more room than the frame declares it has left: a block beyond it fails as it
        // would in room of exactly the declared size.
        std::size_t room = block_room_;
        if (declared_ != ZSTD_CONTENTSIZE_UNKNOWN)
            room = static_cast<std::size_t>(
                std::min<std::uint64_t>(room, declared_ - std::min(declared_, frame_decoded_)));
        const std::size_t made =
            ZSTD_decompressContinue(dctx_, out, room, input_.data() + input_begin_, wanted);
        if (ZSTD_isError(made)) return fail(zstd_error(made));
        input_begin_ += wanted;
        if (made == 0) continue;
        frame_decoded_ += made;
        position_ += made;
        if (!pieces_.empty() && pieces_.back().at + pieces_.back().size == write_at_) {
            pieces_.back().size += made;
            pieces_.back().end = position_;
        } else {
            pieces_.push_back(Piece{write_at_, made, position_});
        }
        write_at_ += made;
        return std::span<const std::byte>(out, made);
    }
}

Result<std::span<const std::byte>> FrameDecoder::next() {
    for (;;) {
        if (in_frame_) {
            auto bytes = next_in_frame();
            if (!bytes || !bytes->empty()) return bytes;
            continue;
        }
        auto begun = begin_frame();
        if (!begun) return std::unexpected(begun.error());
        if (!*begun) return std::span<const std::byte>{};
    }
}

}  // namespace zembrix::archive
