// The payload writer. The producer fills segments in payload order; a segment is compressed
// once it is closed, its rooms are filled, and the segment before it is filled too (its last
// window of bytes is the segment's history, copied in front of it); compressed segments are
// written in order by whichever thread finishes the one next in line. A segment's buffers are
// used again once it is written and the segment after it has taken its history.
#include "archive/payload_writer.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "archive/layout.hpp"
#include "archive/segment_coder.hpp"

namespace zembrix::archive {
namespace {

constexpr std::size_t kRawBlock = 128 * 1024;
constexpr std::size_t kLargestSegment = std::size_t{4} << 20;
// What each compressing thread's context takes beside the segments' buffers.
constexpr std::size_t kCoderMemory = std::size_t{3} << 20;

unsigned cores() {
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

struct PayloadWriter::Segment {
    struct Room {
        std::span<std::byte> bytes;
        Fill fill;
    };

    GrowableBuffer input;  // room for the history, then the segment
    std::size_t history_room = 0;
    std::size_t size = 0;
    std::uint64_t index = 0;
    std::uint64_t begin = 0;  // payload position of its first byte
    Segment* previous = nullptr;
    std::vector<Room> rooms;  // to fill, from rooms_taken on
    std::size_t rooms_taken = 0;
    int fills = 0;  // rooms not filled yet
    bool closed = false;
    bool ready = false;  // to compress
    bool started = false;
    bool compressed = false;
    bool written = false;
    bool history_taken = false;  // by the segment after it, which may now change nothing
    Bytes output;
    std::span<const std::byte> blocks;

    std::byte* content() { return input.data() + history_room; }
    bool filled() const { return closed && fills == 0; }
};

Result<> MemorySink::append(std::span<const std::byte> more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return {};
}

Result<> MemorySink::patch(std::uint64_t offset, std::span<const std::byte> more) {
    std::copy(more.begin(), more.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return {};
}

PayloadWriter::PayloadWriter(FrameSink& sink, std::uint64_t content_size)
    : sink_(sink), content_size_(content_size) {}

namespace {

// Each segment in flight holds its history, its bytes and their compressed form; two more
// than the threads keep them busy while the oldest is written.
std::size_t writer_memory(std::size_t threads, std::size_t segment) {
    return (threads + 2) * (kFrameWindow + 2 * segment) + threads * kCoderMemory;
}

}  // namespace

std::size_t PayloadWriter::least_memory() {
    return writer_memory(1, kLargestRoom);
}

Result<std::unique_ptr<PayloadWriter>> PayloadWriter::start(FrameSink& sink,
                                                            std::uint64_t content_size,
                                                            MemoryBudget& budget,
                                                            WriterOptions options) {
    std::unique_ptr<PayloadWriter> writer(new PayloadWriter(sink, content_size));
    std::size_t threads = options.threads;
    if (threads == 0)
        threads = std::clamp<std::size_t>(content_size / (std::size_t{1} << 20), 1, cores());
    std::size_t segment = options.segment_size;
    if (segment == 0) {
        // As many segments as threads for a payload that is not large, else the largest.
        const std::uint64_t share = content_size / threads + 1;
        segment = static_cast<std::size_t>(
            std::clamp<std::uint64_t>(share, kLargestRoom, kLargestSegment));
    }
    // Fewer threads and smaller segments when memory is short.
    while (writer_memory(threads, segment) > budget.left() / 2 &&
           (threads > 1 || segment > kLargestRoom) && options.segment_size == 0) {
        if (threads > 1)
            threads = (threads + 1) / 2;
        else
            segment = std::max(kLargestRoom, segment / 2);
    }
    if (auto taken = budget.take(writer_memory(threads, segment)); !taken)
        return std::unexpected(std::move(taken.error()));
    writer->segment_size_ = segment;
    try {
        // A worker hands segments back to this list, where it must not allocate.
        writer->free_.reserve(threads + 2);
    } catch (const std::bad_alloc&) {
        return fail(out_of_memory());
    }
    writer->threads_.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) {
        try {
            writer->threads_.emplace_back([w = writer.get()] { w->work(); });
        } catch (const std::system_error&) {
            break;
        }
    }
    if (writer->threads_.empty()) return fail(out_of_memory());
    return writer;
}

PayloadWriter::~PayloadWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
}

namespace {
// The coder of the writer's thread that runs a compression.
thread_local SegmentCoder* this_threads_coder = nullptr;
}  // namespace

void PayloadWriter::work() {
    std::optional<SegmentCoder> coder;
    try {
        coder.emplace();
        this_threads_coder = &*coder;
    } catch (const std::bad_alloc&) {
        // Its compressions fail as out of memory.
    }
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (take_work(lock)) continue;
        ++idle_workers_;
        work_.wait(lock);
        --idle_workers_;
    }
    this_threads_coder = nullptr;
}

// Does one piece of work if there is any, the oldest segment's first: a room to fill, else a
// segment to compress. Nothing here allocates, so no thread of the writer fails for memory
// but in a fill or a compression, which end in the writer's error.
bool PayloadWriter::take_work(std::unique_lock<std::mutex>& lock) {
    for (const auto& segment : segments_) {
        Segment& s = *segment;
        if (s.rooms_taken < s.rooms.size()) {
            Segment::Room room = std::move(s.rooms[s.rooms_taken++]);
            lock.unlock();
            fill(s, room.bytes, room.fill);
            room = {};
            lock.lock();
            return true;
        }
        if (s.ready && !s.started) {
            s.started = true;
            lock.unlock();
            compress(s);
            lock.lock();
            return true;
        }
    }
    return false;
}

void PayloadWriter::record(std::uint64_t position, Error error) {
    if (!failure_ || position < failure_->first) failure_.emplace(position, std::move(error));
    failed_ = true;
    wake_producer();
}

void PayloadWriter::wake_worker() {
    if (idle_workers_ > 0) work_.notify_one();
}

void PayloadWriter::wake_producer() {
    if (producer_waiting_) producer_.notify_one();
}

Result<> PayloadWriter::failure_so_far() {
    if (!failed_.load(std::memory_order_relaxed)) return {};
    std::lock_guard lock(mutex_);
    return fail(failure_->second);
}

Result<> PayloadWriter::open_segment() {
    std::unique_lock lock(mutex_);
    const std::size_t most = threads_.size() + 2;
    producer_waiting_ = true;
    producer_.wait(lock, [&] { return failure_ || !free_.empty() || segments_.size() < most; });
    producer_waiting_ = false;
    if (failure_) return fail(failure_->second);
    // The bytes this segment may hold: a buffer made for the payload's small end may be too
    // small for a later one.
    const std::size_t wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>(segment_size_, content_size_ - std::min(content_size_, pushed_)));
    std::unique_ptr<Segment> segment;
    if (!free_.empty()) {
        segment = std::move(free_.back());
        free_.pop_back();
    }
    lock.unlock();
    try {
        if (!segment) segment = std::make_unique<Segment>();
        if (segment->input.size() < kFrameWindow + wanted) {
            segment->input = GrowableBuffer();
            if (!segment->input.reserve_exact(kFrameWindow + wanted)) throw std::bad_alloc();
            segment->input.resize(kFrameWindow + wanted);
        }
    } catch (const std::bad_alloc&) {
        return fail(out_of_memory());
    }
    lock.lock();
    segment->history_room = kFrameWindow;
    segment->size = 0;
    segment->index = next_index_++;
    segment->begin = pushed_;
    segment->previous = segments_.empty() ? nullptr : segments_.back().get();
    segment->rooms.clear();
    segment->rooms_taken = 0;
    segment->fills = 0;
    segment->closed = segment->ready = segment->started = segment->compressed = false;
    segment->written = false;
    segment->history_taken = false;
    segment->blocks = {};
    open_ = segment.get();
    segments_.push_back(std::move(segment));
    return {};
}

void PayloadWriter::close_segment() {
    std::unique_lock lock(mutex_);
    open_->closed = true;
    open_ = nullptr;
    segment_ready(lock);
}

// Marks every segment that may be compressed now.
void PayloadWriter::segment_ready(std::unique_lock<std::mutex>&) {
    for (const auto& segment : segments_) {
        Segment& s = *segment;
        if (!s.ready && s.filled() && (!s.previous || s.previous->filled())) {
            s.ready = true;
            wake_worker();
        }
    }
}

Result<> PayloadWriter::put(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        if (!open_ || open_->size == segment_size_) {
            if (open_) close_segment();
            if (auto opened = open_segment(); !opened) return opened;
        }
        const std::size_t step = std::min(bytes.size(), segment_size_ - open_->size);
        std::memcpy(open_->content() + open_->size, bytes.data(), step);
        open_->size += step;
        pushed_ += step;
        bytes = bytes.subspan(step);
    }
    return {};
}

Result<> PayloadWriter::data(std::span<const std::byte> bytes) {
    if (auto failed = failure_so_far(); !failed) return failed;
    return put(bytes);
}

Result<> PayloadWriter::data_filled_by(std::size_t size, Fill fill_room) {
    if (auto failed = failure_so_far(); !failed) return failed;
    if (size == 0) return {};
    if (!open_ || open_->size + size > segment_size_) {
        if (open_) close_segment();
        if (auto opened = open_segment(); !opened) return opened;
    }
    Segment& segment = *open_;
    const std::span<std::byte> room(segment.content() + segment.size, size);
    segment.size += size;
    pushed_ += size;
    {
        std::lock_guard lock(mutex_);
        segment.rooms.push_back(Segment::Room{room, std::move(fill_room)});
        ++segment.fills;
        wake_worker();
    }
    return {};
}

void PayloadWriter::fill(Segment& segment, std::span<std::byte> room, const Fill& fill_room) {
    bool skip = false;
    {
        std::lock_guard lock(mutex_);
        skip = failure_.has_value();
    }
    Result<> filled = skip ? Result<>{} : catch_out_of_memory([&] { return fill_room(room); });
    std::unique_lock lock(mutex_);
    if (!filled)
        record(segment.begin + static_cast<std::uint64_t>(room.data() - segment.content()),
               std::move(filled.error()));
    if (--segment.fills == 0 && segment.closed) segment_ready(lock);
}

void PayloadWriter::compress(Segment& s) {
    bool skip = false;
    {
        std::lock_guard lock(mutex_);
        skip = failure_.has_value();
    }
    std::size_t history = 0;
    if (s.previous) {
        // The frame's first compressed segment follows the raw head, which it never reaches.
        history = std::min(kFrameWindow, s.previous->size);
        if (!skip)
            std::memcpy(s.content() - history, s.previous->content() + s.previous->size - history,
                        history);
        std::unique_lock lock(mutex_);
        s.previous->history_taken = true;
        write_compressed(lock);
    }
    Result<std::span<const std::byte>> blocks = fail(out_of_memory());
    if (!skip && this_threads_coder) {
        blocks = catch_out_of_memory([&] {
            return this_threads_coder->compress(s.content(), s.size, history, s.index > 0,
                                                s.output);
        });
    }
    std::unique_lock lock(mutex_);
    if (!skip && !blocks)
        record(s.begin, std::move(blocks.error()));
    else if (!skip)
        s.blocks = *blocks;
    s.compressed = true;
    write_compressed(lock);
}

void PayloadWriter::write_compressed(std::unique_lock<std::mutex>& lock) {
    if (!writing_) {
        writing_ = true;
        for (;;) {
            auto at = std::find_if(segments_.begin(), segments_.end(),
                                   [&](const auto& s) { return s->index == next_to_write_; });
            if (at == segments_.end() || !(*at)->compressed) break;
            Segment& s = **at;
            if (!failure_) {
                lock.unlock();
                auto written = catch_out_of_memory([&] { return sink_.append(s.blocks); });
                lock.lock();
                if (!written)
                    record(s.begin, std::move(written.error()));
                else
                    frame_length_ += s.blocks.size();
            }
            s.written = true;
            ++next_to_write_;
        }
        writing_ = false;
    }
    // Segments written whose history has been taken make room for new ones.
    while (!segments_.empty() && segments_.front()->written && segments_.front()->history_taken) {
        free_.push_back(std::move(segments_.front()));
        segments_.pop_front();
        if (!segments_.empty()) segments_.front()->previous = nullptr;
    }
    wake_producer();
}

Result<> PayloadWriter::head(const ArchiveMetadata& metadata, std::uint64_t files) {
    // Everything up to compressed_size is stored raw, before the first segment.
    Bytes head(layout::head_size(metadata.algorithm.size()));
    layout::write_head(head, metadata);
    std::array<std::byte, 14> frame_header;
    const std::size_t header_size = write_frame_header(content_size_, frame_header);
    if (auto r = sink_.append(std::span(frame_header).first(header_size)); !r) return r;
    frame_length_ = header_size;
    const std::size_t at = layout::compressed_size_offset(metadata.algorithm.size());
    for (std::size_t done = 0; done < head.size(); done += kRawBlock) {
        const std::size_t size = std::min(kRawBlock, head.size() - done);
        const auto block_header = raw_block_header(size);
        if (auto r = sink_.append(block_header); !r) return r;
        frame_length_ += block_header.size();
        if (at >= done && at < done + size) compressed_size_at_ = frame_length_ + (at - done);
        if (auto r = sink_.append(std::span(head).subspan(done, size)); !r) return r;
        frame_length_ += size;
    }
    pushed_ = head.size();
    head_size_ = head.size();
    std::array<std::byte, layout::kCount> count;
    layout::write_count(count, files);
    return put(count);
}

Result<> PayloadWriter::file(std::string_view relative_path, std::uint64_t size,
                             std::optional<std::int64_t> modified_unix_seconds,
                             const Digest& sha256) {
    std::byte small[256];
    const std::uint64_t length =
        layout::file_metadata_size(relative_path.size(), modified_unix_seconds.has_value());
    if (length <= sizeof small) {
        layout::write_file_metadata(std::span(small, length), relative_path, size,
                                    modified_unix_seconds, sha256);
        return put(std::span(small, length));
    }
    Bytes record(static_cast<std::size_t>(length));
    layout::write_file_metadata(record, relative_path, size, modified_unix_seconds, sha256);
    return put(record);
}

Result<> PayloadWriter::entries(std::uint64_t count) {
    std::array<std::byte, layout::kCount> bytes;
    layout::write_count(bytes, count);
    return put(bytes);
}

Result<> PayloadWriter::entry(const FileMetadata& metadata, std::uint64_t data_size) {
    if (auto failed = failure_so_far(); !failed) return failed;
    const std::uint64_t length = layout::entry_header_size(
        metadata.relative_path.size(), metadata.modified_unix_seconds.has_value());
    std::byte small[320];
    if (length <= sizeof small) {
        layout::write_entry_header(std::span(small, length), metadata, data_size);
        return put(std::span(small, length));
    }
    Bytes record(static_cast<std::size_t>(length));
    layout::write_entry_header(record, metadata, data_size);
    return put(record);
}

Result<std::uint64_t> PayloadWriter::finish() {
    if (open_) {
        if (open_->size > 0) {
            close_segment();
        } else {
            std::unique_lock lock(mutex_);
            open_->closed = open_->ready = open_->started = open_->compressed = true;
            open_->history_taken = true;
            open_ = nullptr;
            write_compressed(lock);
        }
    }
    std::unique_lock lock(mutex_);
    producer_waiting_ = true;
    producer_.wait(lock, [&] { return next_to_write_ == next_index_ && !writing_; });
    producer_waiting_ = false;
    if (failure_) return fail(failure_->second);
    lock.unlock();
    if (pushed_ != content_size_)
        return fail("the payload written (" + std::to_string(pushed_) +
                    " bytes) is not the one its frame declares (" + std::to_string(content_size_) +
                    " bytes)");
    if (auto r = sink_.append(kLastBlock); !r) return std::unexpected(r.error());
    frame_length_ += kLastBlock.size();
    std::array<std::byte, layout::kU64> length;
    layout::write_count(length, frame_length_);
    if (auto r = sink_.patch(compressed_size_at_, length); !r) return std::unexpected(r.error());
    return frame_length_;
}

}  // namespace zembrix::archive
