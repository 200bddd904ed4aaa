// The one writer of an archive's payload: its records pushed in order (the head, the files
// list, the entries, each with its header before its data), compressed into one zstd frame on
// all cores as they come, in buffers of a bounded size, whatever the payload's.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "archive/budget.hpp"
#include "archive/records.hpp"
#include "core/bytes.hpp"
#include "core/error.hpp"

namespace zembrix::archive {

// Where the frame goes, in order; `patch` overwrites bytes already appended (offsets count
// from the frame's first byte). Called on the writer's threads, one call at a time.
class FrameSink {
  public:
    virtual ~FrameSink() = default;
    virtual Result<> append(std::span<const std::byte> bytes) = 0;
    virtual Result<> patch(std::uint64_t offset, std::span<const std::byte> bytes) = 0;
};

// A frame in memory.
class MemorySink : public FrameSink {
  public:
    Result<> append(std::span<const std::byte> bytes) override;
    Result<> patch(std::uint64_t offset, std::span<const std::byte> bytes) override;
    Bytes bytes;
};

// How the frame is cut: segments of `segment_size` bytes (fewer where a room would not fit),
// compressed on `threads` threads; zero for each: chosen from the payload's size, the cores and
// the memory budget.
struct WriterOptions {
    std::size_t segment_size = 0;
    std::size_t threads = 0;
};

// The frame is a header declaring the content size, a raw block holding the head up to and
// including compressed_size (so that settling it at the end changes no compressed byte), the
// compressed segments of everything after it, and an empty last block.
class PayloadWriter {
  public:
    // The most a room may hold (data_filled_by).
    static constexpr std::size_t kLargestRoom = std::size_t{1} << 20;

    // The least memory a writer needs: one thread and the smallest segments.
    static std::size_t least_memory();

    // A writer of a payload of exactly `content_size` bytes into `sink`; its buffers are taken
    // from `budget` ("out of memory" when even the smallest do not fit).
    static Result<std::unique_ptr<PayloadWriter>> start(FrameSink& sink, std::uint64_t content_size,
                                                        MemoryBudget& budget,
                                                        WriterOptions options = {});
    // Stops the threads; a frame not finished is left as it is.
    ~PayloadWriter();
    PayloadWriter(const PayloadWriter&) = delete;
    PayloadWriter& operator=(const PayloadWriter&) = delete;

    // The records, in the payload's order. `metadata.files` is not looked at: the files' count
    // is `files`, and each file follows through file(). compressed_size is settled by finish().
    Result<> head(const ArchiveMetadata& metadata, std::uint64_t files);
    Result<> file(std::string_view relative_path, std::uint64_t size,
                  std::optional<std::int64_t> modified_unix_seconds, const Digest& sha256);
    Result<> entries(std::uint64_t count);
    Result<> entry(const FileMetadata& metadata, std::uint64_t data_size);
    // The next bytes of an entry's data.
    Result<> data(std::span<const std::byte> bytes);
    // The next `size` bytes (at most kLargestRoom, and at most the segment size), all in one
    // buffer, which `fill` fills on one
    // of the writer's threads; a failed fill fails the writer. Of several failures the one
    // earliest in the payload is returned.
    using Fill = std::function<Result<>(std::span<std::byte>)>;
    Result<> data_filled_by(std::size_t size, Fill fill);

    // Ends the frame once everything is compressed and written, and settles compressed_size:
    // returns the frame's length. Any failure of the writer's threads is returned here, or by
    // the call that meets it first.
    Result<std::uint64_t> finish();

    struct Segment;

  private:
    PayloadWriter(FrameSink& sink, std::uint64_t content_size);
    Result<> put(std::span<const std::byte> bytes);
    Result<> open_segment();
    void close_segment();
    void work();
    bool take_work(std::unique_lock<std::mutex>& lock);
    void fill(Segment& segment, std::span<std::byte> room, const Fill& fill);
    void segment_ready(std::unique_lock<std::mutex>& lock);
    void compress(Segment& segment);
    void write_compressed(std::unique_lock<std::mutex>& lock);
    void record(std::uint64_t position, Error error);
    void wake_worker();
    void wake_producer();
    Result<> failure_so_far();

    FrameSink& sink_;
    const std::uint64_t content_size_;
    std::size_t segment_size_ = 0;
    std::size_t head_size_ = 0;  // the raw block's bytes
    std::uint64_t pushed_ = 0;
    std::uint64_t frame_length_ = 0;
    std::uint64_t compressed_size_at_ = 0;  // in the frame

    // One lock; the threads wait on conditions of their own and are woken only when one of them
    // may go on (the workers one at a time, for each room or segment to do).
    std::mutex mutex_;
    std::condition_variable work_;
    std::size_t idle_workers_ = 0;
    std::condition_variable producer_;  // for room for a segment, or for the frame's end
    bool producer_waiting_ = false;
    std::vector<std::unique_ptr<Segment>> free_;
    std::deque<std::unique_ptr<Segment>> segments_;  // in payload order, oldest first
    Segment* open_ = nullptr;
    std::uint64_t next_index_ = 0;
    std::uint64_t next_to_write_ = 0;
    bool writing_ = false;
    bool stopping_ = false;
    std::optional<std::pair<std::uint64_t, Error>> failure_;
    std::atomic<bool> failed_ = false;  // failure_ is set: the producer looks without the lock
    std::vector<std::thread> threads_;
};

}  // namespace zembrix::archive
