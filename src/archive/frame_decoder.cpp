// The frame decoder: zstd's buffer-less decoding, fed exactly what it asks for from an input
// buffer, each block decoded next to the previous one in a ring that wraps at block boundaries.
// A block is never decoded over bytes the readers hold or over the frame's window.
#define ZSTD_STATIC_LINKING_ONLY
#include "archive/frame_decoder.hpp"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "archive/zstd_memory.hpp"
#include "platform/memory.hpp"

namespace zembrix::archive {
namespace {

using detail::zstd_error;

// Input is read a MiB at a time; the buffer also holds the largest block zstd may ask for
// whole (a block header says at most 2 MiB) with a read's worth before it.
constexpr std::size_t kRead = std::size_t{1} << 20;
constexpr std::size_t kInputRoom = 3 * kRead + 4096;
// A frame decoded whole is handed out in pieces no larger than this.
constexpr std::size_t kWholePiece = std::size_t{4} << 20;

std::unexpected<Error> zstd_failure(ZSTD_ErrorCode code) {
    return fail(zstd_error(static_cast<std::size_t>(-static_cast<int>(code))));
}

std::unexpected<Error> incomplete() {
    return fail("incomplete frame");
}

}  // namespace

FrameDecoder::FrameDecoder(ReadSome read, std::size_t lag, HeldBytes* held)
    : read_(std::move(read)),
      lag_(lag),
      held_(held),
      dctx_(detail::create_decompression_context()) {
    if (!dctx_ || !input_.reserve_exact(kInputRoom)) {
        ZSTD_freeDCtx(dctx_);
        throw std::bad_alloc();
    }
    input_.resize(kInputRoom);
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
    // Everything decoded so far must have been read before the ring can move.
    if (held_) held_->wait_released(position_);
    pieces_.clear();
    write_at_ = 0;
    ring_ = GrowableBuffer();
    if (!ring_.reserve_exact(size)) throw std::bad_alloc();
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
        declared_ = header.frameContentSize;
        frame_decoded_ = 0;
        if (header.windowSize > kLargestWindow) {
            whole_ = GrowableBuffer();
            return true;
        }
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

std::byte* FrameDecoder::room_for_block() {
    std::size_t at = write_at_;
    if (at + block_room_ > ring_.size()) at = 0;
    // The bytes decoded so far run from the oldest piece round to write_at_; what the block
    // may cover of them must have been released first.
    const auto overlaps = [&] {
        if (pieces_.empty()) return false;
        const std::size_t live_begin = pieces_.front().at;
        const std::size_t live_end = write_at_;
        const auto meets = [&](std::size_t begin, std::size_t end) {
            return at < end && begin < at + block_room_;
        };
        if (live_begin < live_end) return meets(live_begin, live_end);
        return meets(live_begin, ring_.size()) || meets(0, live_end);
    };
    // Waiting for the readers, the decoder asks for a stretch of room at once, not for one
    // block: woken for each block the readers let go, it would cost a wake-up a block.
    const std::uint64_t stretch = std::max<std::uint64_t>(lag_ / 4, block_room_);
    while (overlaps()) {
        if (held_) held_->wait_released(std::min(position_, pieces_.front().end + stretch));
        pieces_.pop_front();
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
        pieces_.push_back(Piece{write_at_, made, position_});
        write_at_ += made;
        return std::span<const std::byte>(out, made);
    }
}

// A frame whose window is too large for the ring: decoded whole, straight into room of its
// declared size with no window of zstd's own, once the system has shown it can give it.
Result<std::span<const std::byte>> FrameDecoder::decode_whole_frame(std::uint64_t declared,
                                                                    unsigned) {
    if (declared == ZSTD_CONTENTSIZE_UNKNOWN)
        return zstd_failure(ZSTD_error_frameParameter_windowTooLarge);
    const auto refuse = [&] {
        return fail(Error("out of memory",
                          {"the archive's payload of " + std::to_string(position_ + declared) +
                           " bytes does not fit in memory"}));
    };
    const auto available = platform::memory_available();
    if (declared > std::numeric_limits<std::size_t>::max() / 2 ||
        (available && declared > *available))
        return refuse();
    if (held_) held_->wait_released(position_);
    if (!whole_.reserve_exact(static_cast<std::size_t>(declared))) return refuse();
    ZSTD_DCtx_reset(dctx_, ZSTD_reset_session_and_parameters);
    for (const auto& [parameter, value] : {std::pair{ZSTD_d_stableOutBuffer, 1},
                                           std::pair{ZSTD_d_windowLogMax, ZSTD_WINDOWLOG_MAX}}) {
        const std::size_t r = ZSTD_DCtx_setParameter(dctx_, parameter, value);
        if (ZSTD_isError(r)) return fail(zstd_error(r));
    }
    ZSTD_outBuffer out{whole_.data(), static_cast<std::size_t>(declared), 0};
    for (;;) {
        if (input_end_ == input_begin_) {
            if (auto more = fill_input(1); !more) return std::unexpected(more.error());
            if (input_end_ == input_begin_) return incomplete();
        }
        ZSTD_inBuffer in{input_.data() + input_begin_, input_end_ - input_begin_, 0};
        const std::size_t r = ZSTD_decompressStream(dctx_, &out, &in);
        input_begin_ += in.pos;
        if (ZSTD_isError(r)) return fail(zstd_error(r));
        if (r == 0) break;
    }
    ZSTD_DCtx_reset(dctx_, ZSTD_reset_session_and_parameters);
    whole_.resize(out.pos);
    return std::span<const std::byte>{};
}

Result<std::span<const std::byte>> FrameDecoder::next() {
    for (;;) {
        if (whole_.capacity() > 0) {
            // Hand out what is left of a frame decoded whole, then let it go.
            const std::size_t left = whole_.size() - static_cast<std::size_t>(frame_decoded_);
            if (left > 0) {
                const std::size_t step = std::min(left, kWholePiece);
                const std::byte* at = whole_.data() + frame_decoded_;
                frame_decoded_ += step;
                position_ += step;
                return std::span<const std::byte>(at, step);
            }
            if (held_) held_->wait_released(position_);
            whole_ = GrowableBuffer();
            continue;
        }
        if (in_frame_) {
            auto bytes = next_in_frame();
            if (!bytes || !bytes->empty()) return bytes;
            continue;
        }
        auto begun = begin_frame();
        if (!begun) return std::unexpected(begun.error());
        if (!*begun) return std::span<const std::byte>{};
        if (!in_frame_) {
            // Too large a window for the ring.
            ZSTD_frameHeader header{};
            (void)ZSTD_getFrameHeader(&header, input_.data() + input_begin_,
                                      input_end_ - input_begin_);
            auto whole = decode_whole_frame(declared_, header.headerSize);
            if (!whole) return whole;
            frame_decoded_ = 0;
            if (whole_.size() == 0) whole_ = GrowableBuffer();
        }
    }
}

}  // namespace zembrix::archive
