// The entry pipeline: one lock over the entries in flight. A worker claims the oldest entry no
// one has claimed and takes its data as it arrives; the decoder waits only when the oldest data
// a worker still needs lies where it would decode next. Nothing a worker does under the lock
// allocates, so a worker never fails for want of memory outside its processor.
#include "archive/entry_pipeline.hpp"

#include <algorithm>
#include <new>
#include <system_error>

namespace zembrix::archive {
namespace {

// Entries done but not yet taken are kept for the taking thread up to this many times the
// entries in flight.
constexpr std::size_t kKeptOutcomes = 4;

}  // namespace

EntryPipeline::EntryPipeline(std::size_t threads, std::size_t in_flight, MakeProcessor make)
    : in_flight_(std::max<std::size_t>(1, in_flight)) {
    std::vector<std::unique_ptr<EntryProcessor>> processors;
    for (std::size_t t = 0; t < std::max<std::size_t>(1, threads); ++t)
        processors.push_back(make());
    threads_.reserve(processors.size());
    for (auto& processor : processors) {
        try {
            threads_.emplace_back([this, p = std::move(processor)]() mutable {
                std::unique_lock lock(mutex_);
                for (;;) {
                    changed_.wait(lock, [&] { return stopping_ || claimed_ < added_; });
                    if (stopping_) return;
                    run(job(claimed_++), *p, lock);
                }
            });
        } catch (const std::system_error&) {
            break;
        }
    }
    // Short of memory for even one thread: the operation ends in "out of memory".
    if (threads_.empty()) throw std::bad_alloc();
}

EntryPipeline::~EntryPipeline() {
    stop();
    for (std::thread& t : threads_) t.join();
}

void EntryPipeline::run(Job& job, EntryProcessor& processor, std::unique_lock<std::mutex>& lock) {
    std::optional<Result<std::string>> outcome;
    const auto guarded = [&](auto&& call) {
        try {
            call();
        } catch (const std::bad_alloc&) {
            outcome = std::unexpected(out_of_memory());
        }
    };
    lock.unlock();
    guarded([&] { processor.start(job.header); });
    lock.lock();
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !job.pieces.empty() || job.complete; });
        if (stopping_ || job.pieces.empty()) break;
        // The pieces are swapped out with a list of the same room: nothing is allocated.
        std::vector<DataPiece> pieces;
        pieces.swap(job.pieces);
        lock.unlock();
        if (!outcome)
            for (const DataPiece& piece : pieces) guarded([&] { processor.data(piece.bytes); });
        lock.lock();
        if (job.pieces.empty()) pieces.swap(job.pieces), job.pieces.clear();
        job.held_from = job.pieces.empty()
                            ? kNothing
                            : job.pieces.front().end - job.pieces.front().bytes.size();
        changed_.notify_all();
    }
    lock.unlock();
    if (stopping_ || outcome) {
        processor.abandon();
    } else {
        try {
            outcome = processor.finish();
        } catch (const std::bad_alloc&) {
            outcome = std::unexpected(out_of_memory());
        }
    }
    lock.lock();
    finished(job, std::move(outcome));
}

void EntryPipeline::finished(Job& job, std::optional<Result<std::string>> outcome) {
    job.outcome = std::move(outcome);
    job.held_from = kNothing;
    job.done = true;
    count_pending(job.keys, -1);
    --running_;
    changed_.notify_all();
}

bool EntryPipeline::meets_pending(const std::vector<std::uint64_t>& keys) const {
    if (keys.empty()) return false;
    if (pending_targets_.contains(keys.back()) || pending_folders_.contains(keys.back()))
        return true;
    return std::any_of(keys.begin(), keys.end() - 1,
                       [&](std::uint64_t folder) { return pending_targets_.contains(folder); });
}

void EntryPipeline::count_pending(const std::vector<std::uint64_t>& keys, int change) {
    const auto step = [change](std::unordered_map<std::uint64_t, std::uint32_t>& map,
                               std::uint64_t key) {
        if (change > 0) {
            ++map[key];
        } else if (const auto at = map.find(key); at != map.end() && --at->second == 0) {
            map.erase(at);
        }
    };
    if (keys.empty()) return;
    step(pending_targets_, keys.back());
    for (auto key = keys.begin(); key != keys.end() - 1; ++key) step(pending_folders_, *key);
}

bool EntryPipeline::add(EntryHeader header, std::vector<std::uint64_t> keys) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
        return stopping_ || (running_ < in_flight_ && jobs_.size() < kKeptOutcomes * in_flight_ &&
                             (running_ == 0 || !meets_pending(keys)));
    });
    if (stopping_) return false;
    count_pending(keys, +1);
    Job& j = jobs_.emplace_back();
    j.header = std::move(header);
    j.keys = std::move(keys);
    ++running_;
    ++added_;
    changed_.notify_all();
    return true;
}

void EntryPipeline::add_data(const DataPiece& piece) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    Job& j = job(added_ - 1);
    if (j.pieces.empty() && j.held_from == kNothing) j.held_from = piece.end - piece.bytes.size();
    j.pieces.push_back(piece);
    changed_.notify_all();
}

void EntryPipeline::end_data() {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    job(added_ - 1).complete = true;
    changed_.notify_all();
}

void EntryPipeline::end_entries() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

const EntryHeader* EntryPipeline::next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_ || first_ < added_ || ended_; });
    if (stopping_ || first_ == added_) return nullptr;
    return &jobs_.front().header;
}

std::optional<Result<std::string>> EntryPipeline::take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_ || (first_ < added_ && jobs_.front().done); });
    if (stopping_) return std::nullopt;
    std::optional<Result<std::string>> outcome = std::move(jobs_.front().outcome);
    jobs_.pop_front();
    ++first_;
    changed_.notify_all();
    if (!outcome) return std::nullopt;
    return outcome;
}

void EntryPipeline::stop() {
    std::unique_lock lock(mutex_);
    if (!stopping_) {
        stopping_ = true;
        // Entries no worker has begun are given up without one.
        for (std::uint64_t i = claimed_; i < added_; ++i)
            if (!job(i).done) finished(job(i), std::nullopt);
        claimed_ = added_;
        changed_.notify_all();
    }
    changed_.wait(lock, [&] { return running_ == 0; });
}

std::uint64_t EntryPipeline::oldest_held() {
    scan_ = std::max(scan_, first_);
    while (scan_ < added_ && job(scan_).done) ++scan_;
    for (std::uint64_t i = scan_; i < added_; ++i)
        if (job(i).held_from != kNothing) return job(i).held_from;
    return kNothing;
}

void EntryPipeline::wait_released(std::uint64_t position) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return oldest_held() >= position; });
}

StreamEnd stream_entries(
    PayloadReader& reader, EntryPipeline& pipeline, const ProgressCallback& on_progress,
    const std::string& before,
    const std::function<std::string(const std::string& path, const std::string& result)>& after,
    const std::function<std::vector<std::uint64_t>(const EntryHeader&)>& keys_of) {
    const std::uint64_t n = reader.entry_count();
    Result<> reading;
    const auto decode = [&]() -> Result<> {
        for (;;) {
            auto entry = reader.next_entry();
            if (!entry) return std::unexpected(std::move(entry.error()));
            if (!*entry) return {};
            std::vector<std::uint64_t> keys =
                keys_of ? keys_of(**entry) : std::vector<std::uint64_t>{};
            // Stopped by an entry's failure: the rest is decoded for an error of reading.
            if (!pipeline.add(std::move(**entry), std::move(keys))) return reader.finish();
            for (;;) {
                auto piece = reader.next_data();
                if (!piece) return std::unexpected(std::move(piece.error()));
                if (piece->bytes.empty()) break;
                pipeline.add_data(*piece);
            }
            pipeline.end_data();
        }
    };
    std::thread decoder;
    try {
        decoder = std::thread([&] {
            reading = catch_out_of_memory(decode);
            // An entry left without its end would be waited for: after a failure of reading
            // nothing more is done.
            if (!reading) pipeline.stop();
            pipeline.end_entries();
        });
    } catch (const std::system_error&) {
        throw std::bad_alloc();
    }
    std::optional<std::pair<std::uint64_t, Error>> failed;
    for (std::uint64_t i = 0;; ++i) {
        const EntryHeader* header = pipeline.next();
        if (!header) break;
        const std::string path = header->metadata.relative_path;
        on_progress(ProgressPayload{i, n, before + path});
        auto outcome = pipeline.take();
        if (!outcome) break;
        if (!*outcome) {
            failed.emplace(i, std::move(outcome->error()));
            pipeline.stop();
            break;
        }
        on_progress(ProgressPayload{i + 1, n, after(path, **outcome)});
    }
    decoder.join();
    if (!reading) return StreamEnd{std::move(reading), true, 0};
    if (failed) return StreamEnd{std::unexpected(std::move(failed->second)), false, failed->first};
    return StreamEnd{{}, false, 0};
}

}  // namespace zembrix::archive
