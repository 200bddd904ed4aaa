// One zstd frame built from segments of a payload compressed on all cores, so that a change to
// the payload's first bytes costs only the first segment again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/bytes.hpp"
#include "core/error.hpp"

namespace zembrix::archive {

// Where the segments end: the first holds `first_size` bytes, every other but the last
// `segment_size`.
struct SegmentPlan {
    std::size_t first_size;
    std::size_t segment_size;
};

// A standard zstd frame (level 3, no checksum, the content size in its header, no dictionary
// id) of one payload buffer. Every segment after the first is compressed with the window of
// bytes before it as raw-content history, and it opens with a block whose first three matches
// are coded as new offsets: the repeat offsets that the decoder carries from the previous
// segment are replaced before any block of the segment may use them.
class SegmentedFrame {
  public:
    // Compresses the whole of `payload`, whose bytes must stay in place while the frame is
    // used. Only the first `changing_bytes` bytes may change afterwards: no segment but the
    // first depends on them. Fails with zstd's error or "out of memory".
    static Result<SegmentedFrame> compress(std::span<const std::byte> payload,
                                           std::size_t changing_bytes);
    static Result<SegmentedFrame> compress(std::span<const std::byte> payload,
                                           std::size_t changing_bytes, SegmentPlan plan);

    // Compresses the first segment again after its bytes changed; the rest of the frame stays.
    Result<> recompress_first();

    // The frame's length in bytes.
    std::uint64_t size() const;
    // The frame in order: its header, then the blocks of each segment.
    std::vector<std::span<const std::byte>> pieces() const;
    // The frame as one buffer.
    Bytes bytes() const;

    SegmentedFrame(SegmentedFrame&&) noexcept;
    SegmentedFrame& operator=(SegmentedFrame&&) noexcept;
    ~SegmentedFrame();

    struct Worker;

  private:
    struct Segment {
        std::size_t begin = 0;
        std::size_t end = 0;
        Bytes out;
        // The segment's blocks within `out`, which also holds its own frame header.
        std::size_t blocks_begin = 0;
        std::size_t blocks_end = 0;
    };

    SegmentedFrame(std::span<const std::byte> payload, std::size_t changing_bytes);
    Result<> compress_segment(Worker& worker, std::size_t index);

    std::span<const std::byte> payload_;
    std::size_t changing_bytes_;
    std::array<std::byte, 18> header_{};
    std::size_t header_size_ = 0;
    std::vector<Segment> segments_;
    // Compresses on the calling thread, in the first pass and in every later one.
    std::unique_ptr<Worker> own_worker_;
};

}  // namespace zembrix::archive
