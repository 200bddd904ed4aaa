// The entry pipeline: one lock over the entries in flight. A worker claims the oldest entry no
// one has claimed and takes its data as it arrives; the decoder waits only when the oldest data
// a worker still needs lies where it would decode next. Nothing a worker does under the lock
// allocates, so a worker never fails for want of memory outside its processor.
#include "archive/entry_pipeline.hpp"

#include <algorithm>
#include <array>
#include <new>
#include <system_error>

#include "core/display_path.hpp"

namespace zembrix::archive {
namespace {

// Entries done but not yet taken are kept for the taking thread up to this many times the
// entries in flight.
constexpr std::size_t kKeptOutcomes = 4;
// Entries of at most this many bytes are handed over whole.
constexpr std::uint64_t kWholeEntry = std::uint64_t{1} << 20;
// The operation's thread waits for this many entries at once.
constexpr std::uint64_t kTakenBatch = 32;
// A run: up to this many consecutive entries whose data is all there, or this many bytes of
// their data. The decoder hands them over in runs, and a worker takes them in runs.
constexpr std::size_t kRunEntries = 64;
constexpr std::uint64_t kRunBytes = std::uint64_t{1} << 20;

}  // namespace

EntryPipeline::EntryPipeline(std::size_t threads, std::size_t in_flight, MakeProcessor make)
    : in_flight_(std::max<std::size_t>(1, in_flight)) {
    std::vector<std::unique_ptr<EntryProcessor>> processors;
    for (std::size_t t = 0; t < std::max<std::size_t>(1, threads); ++t)
        processors.push_back(make());
    workers_.reserve(processors.size());
    idle_.reserve(processors.size());
    threads_.reserve(processors.size());
    for (auto& processor : processors) {
        workers_.push_back(std::make_unique<Worker>());
        try {
            threads_.emplace_back([this, self = workers_.back().get(),
                                   p = std::move(processor)]() mutable { work(*self, *p); });
        } catch (const std::system_error&) {
            workers_.pop_back();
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

template <class Predicate>
void EntryPipeline::wait(Waiter& waiter, std::unique_lock<std::mutex>& lock, Predicate until) {
    waiter.waiting = true;
    waiter.wake.wait(lock, until);
    waiter.waiting = false;
}

void EntryPipeline::work(Worker& self, EntryProcessor& processor) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopping_) return;
        if (claimed_ == added_) {
            idle_.push_back(&self);
            wait(self, lock, [&] { return stopping_ || claimed_ < added_; });
            std::erase(idle_, &self);
            continue;
        }
        // A run of consecutive entries whose data is all there, or the one that streams.
        const std::uint64_t begin = claimed_;
        std::uint64_t end = begin + 1;
        std::uint64_t bytes = job(begin).header.data_size;
        while (job(end - 1).complete && end < added_ && end - begin < kRunEntries &&
               bytes < kRunBytes && job(end).complete) {
            bytes += job(end).header.data_size;
            ++end;
        }
        claimed_ = end;
        for (std::uint64_t i = begin; i < end; ++i) job(i).worker = &self;
        // Another worker may take what follows.
        wake_a_worker();
        if (!job(begin).complete) {
            run(job(begin), self, processor, lock);
            continue;
        }
        // A run whose data is all there is done without the lock, and ends under it at once.
        // Its entries are found under the lock: the list may grow meanwhile, which keeps the
        // entries where they are but not the way to them.
        std::array<Job*, kRunEntries> run_jobs{};
        for (std::uint64_t i = begin; i < end; ++i) run_jobs[i - begin] = &job(i);
        std::array<std::optional<Result<std::string>>, kRunEntries> outcomes;
        lock.unlock();
        for (std::size_t k = 0; k < end - begin; ++k)
            outcomes[k] = run_whole(*run_jobs[k], processor);
        lock.lock();
        for (std::size_t k = 0; k < end - begin; ++k)
            if (!run_jobs[k]->done) finished(*run_jobs[k], std::move(outcomes[k]));
    }
}

std::optional<Result<std::string>> EntryPipeline::run_whole(Job& job, EntryProcessor& processor) {
    // Once stopping, what is left of a run is given up unbegun.
    if (stopping_) return std::nullopt;
    try {
        processor.start(job.header);
        for (const DataPiece& piece : job.pieces) processor.data(piece.bytes);
        if (stopping_) {
            processor.abandon();
            return std::nullopt;
        }
        return processor.finish();
    } catch (const std::bad_alloc&) {
        processor.abandon();
        return std::unexpected(out_of_memory());
    }
}

void EntryPipeline::wake_a_worker() {
    if (claimed_ < added_ && !idle_.empty()) idle_.back()->wake.notify_one();
}

void EntryPipeline::run(Job& job, Worker& self, EntryProcessor& processor,
                        std::unique_lock<std::mutex>& lock) {
    if (job.done) return;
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
        // A worker that caught up with the decoder waits for a run of pieces, not for each
        // one; but never while the decoder waits for what it holds.
        const auto enough = [&] {
            return stopping_ || job.complete || job.pending_bytes >= kRunBytes ||
                   (!job.pieces.empty() && decoder_.waiting);
        };
        wait(self, lock, enough);
        if (stopping_ || job.pieces.empty()) break;
        // The pieces are swapped out with a list of the same room: nothing is allocated.
        std::vector<DataPiece> pieces;
        pieces.swap(job.pieces);
        job.pending_bytes = 0;
        lock.unlock();
        if (!outcome)
            for (const DataPiece& piece : pieces) guarded([&] { processor.data(piece.bytes); });
        lock.lock();
        if (job.pieces.empty()) {
            pieces.clear();
            pieces.swap(job.pieces);
        }
        job.held_from = job.pieces.empty()
                            ? kNothing
                            : job.pieces.front().end - job.pieces.front().bytes.size();
        if (decoder_.waiting && oldest_held() >= decoder_target_) decoder_.wake.notify_one();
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
    if (!job.done) finished(job, std::move(outcome));
}

void EntryPipeline::finished(Job& job, std::optional<Result<std::string>> outcome) {
    job.outcome = std::move(outcome);
    job.held_from = kNothing;
    job.done = true;
    count_pending(job.keys, -1);
    --running_;
    // The decoder waits either for room for an entry, or for data to be let go.
    if (decoder_.waiting && (decoder_for_room_ || oldest_held() >= decoder_target_))
        decoder_.wake.notify_one();
    if (&job == &jobs_.front() || &job == awaited_last_) taker_.notify();
    if (running_ == 0) stopper_.wake.notify_all();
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

bool EntryPipeline::add_locked(std::unique_lock<std::mutex>& lock, EntryHeader header,
                               std::vector<std::uint64_t> keys) {
    wake_a_worker();
    decoder_for_room_ = true;
    wait(decoder_, lock, [&] {
        return stopping_ || (running_ < in_flight_ && jobs_.size() < kKeptOutcomes * in_flight_ &&
                             (running_ == 0 || !meets_pending(keys)));
    });
    decoder_for_room_ = false;
    if (stopping_) return false;
    count_pending(keys, +1);
    Job& j = jobs_.emplace_back();
    j.header = std::move(header);
    j.keys = std::move(keys);
    ++running_;
    ++added_;
    taker_.notify();
    return true;
}

bool EntryPipeline::add(EntryHeader header, std::vector<std::uint64_t> keys) {
    std::unique_lock lock(mutex_);
    return add_locked(lock, std::move(header), std::move(keys));
}

bool EntryPipeline::add_whole(std::vector<Entry>& entries) {
    std::unique_lock lock(mutex_);
    for (Entry& entry : entries) {
        if (!add_locked(lock, std::move(entry.header), std::move(entry.keys))) {
            entries.clear();
            return false;
        }
        Job& j = jobs_.back();
        j.pieces = std::move(entry.pieces);
        if (!j.pieces.empty()) j.held_from = j.pieces.front().end - j.pieces.front().bytes.size();
        j.complete = true;
    }
    entries.clear();
    if (added_ - claimed_ >= kRunEntries / 4) wake_a_worker();
    return true;
}

void EntryPipeline::add_data(const DataPiece& piece) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    Job& j = job(added_ - 1);
    if (j.pieces.empty() && j.held_from == kNothing) j.held_from = piece.end - piece.bytes.size();
    j.pieces.push_back(piece);
    j.pending_bytes += piece.bytes.size();
    if (j.worker) {
        if (j.pending_bytes >= kRunBytes) j.worker->notify();
    } else if (j.pieces.size() == 1 && !idle_.empty() && j.header.data_size > kRunBytes) {
        // A large entry is worth a worker of its own while its data comes.
        idle_.back()->wake.notify_one();
    }
}

void EntryPipeline::end_data() {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    Job& j = job(added_ - 1);
    j.complete = true;
    if (j.worker) {
        j.worker->notify();
    } else if (added_ - claimed_ >= kRunEntries / 4) {
        // Small entries are left to gather into runs: a wake-up for each would cost more than
        // the entry. Whoever comes to wait for one of them (the decoder for room, the
        // operation's thread for an outcome, the end of the entries) wakes a worker.
        wake_a_worker();
    }
}

void EntryPipeline::end_entries() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    for (Worker* worker : idle_) worker->wake.notify_one();
    taker_.notify();
}

std::optional<std::string> EntryPipeline::next() {
    std::unique_lock lock(mutex_);
    wait(taker_, lock, [&] { return stopping_ || first_ < added_ || ended_; });
    if (stopping_ || first_ == added_) return std::nullopt;
    return jobs_.front().header.metadata.relative_path;
}

bool EntryPipeline::take(std::vector<Taken>& out, std::optional<std::string>& next_path) {
    std::unique_lock lock(mutex_);
    if (!stopping_ && !(first_ < added_ && jobs_.front().done)) {
        wake_a_worker();
        // Waking this thread for each small entry would cost more than the entry: it waits
        // for the entry and, when there is one, the one a batch after it.
        wait(taker_, lock, [&] {
            if (stopping_) return true;
            if (first_ == added_ || !jobs_.front().done) return false;
            const std::uint64_t last = first_ + kTakenBatch - 1;
            awaited_last_ = last < added_ ? &job(last) : nullptr;
            return !awaited_last_ || awaited_last_->done || ended_;
        });
        awaited_last_ = nullptr;
    }
    if (stopping_) return false;
    while (first_ < added_ && jobs_.front().done) {
        Job& j = jobs_.front();
        out.push_back(Taken{std::move(j.header.metadata.relative_path), std::move(j.outcome)});
        jobs_.pop_front();
        ++first_;
    }
    next_path.reset();
    if (first_ < added_) next_path = jobs_.front().header.metadata.relative_path;
    if (decoder_for_room_) decoder_.notify();
    return true;
}

void EntryPipeline::stop() {
    std::unique_lock lock(mutex_);
    if (!stopping_) {
        stopping_ = true;
        // Entries no worker has begun are given up without one.
        for (std::uint64_t i = claimed_; i < added_; ++i)
            if (!job(i).done) finished(job(i), std::nullopt);
        claimed_ = added_;
        for (const auto& worker : workers_) worker->wake.notify_one();
        decoder_.wake.notify_all();
        taker_.wake.notify_all();
    }
    stopper_.wake.wait(lock, [&] { return running_ == 0; });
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
    if (oldest_held() >= position) return;
    // What holds the data may be entries no worker has taken yet, or workers waiting for a
    // run of pieces that will not come while the decoder waits.
    wake_a_worker();
    for (std::uint64_t i = scan_; i < added_; ++i) {
        Job& j = job(i);
        if (!j.done && j.worker && !j.pieces.empty()) j.worker->notify();
    }
    decoder_target_ = position;
    wait(decoder_, lock, [&] { return oldest_held() >= position; });
}

StreamEnd stream_entries(
    PayloadReader& reader, EntryPipeline& pipeline, const ProgressCallback& on_progress,
    const std::string& before,
    const std::function<std::string(const std::string& path, const std::string& result)>& after,
    const std::function<std::vector<std::uint64_t>(const EntryHeader&)>& keys_of) {
    const std::uint64_t n = reader.entry_count();
    Result<> reading;
    const auto decode = [&]() -> Result<> {
        // Small entries are handed over in runs with all their data, as they are decoded;
        // their pieces stay in the decoder's ring meanwhile, which holds far more than a run.
        std::vector<EntryPipeline::Entry> run;
        std::uint64_t run_bytes = 0;
        const auto hand_over = [&] {
            run_bytes = 0;
            return run.empty() || pipeline.add_whole(run);
        };
        for (;;) {
            auto entry = reader.next_entry();
            if (!entry) return std::unexpected(std::move(entry.error()));
            if (!*entry) break;
            std::vector<std::uint64_t> keys =
                keys_of ? keys_of(**entry) : std::vector<std::uint64_t>{};
            const bool small = (*entry)->data_size <= kWholeEntry;
            if (small) {
                run.push_back(EntryPipeline::Entry{std::move(**entry), std::move(keys), {}});
            } else if (!hand_over() || !pipeline.add(std::move(**entry), std::move(keys))) {
                // Stopped by an entry's failure: the rest is decoded for an error of reading.
                return reader.finish();
            }
            for (;;) {
                auto piece = reader.next_data();
                if (!piece) return std::unexpected(std::move(piece.error()));
                if (piece->bytes.empty()) break;
                if (small) {
                    run.back().pieces.push_back(*piece);
                    run_bytes += piece->bytes.size();
                } else {
                    pipeline.add_data(*piece);
                }
            }
            if (!small) pipeline.end_data();
            if ((run.size() >= kRunEntries || run_bytes >= kRunBytes) && !hand_over())
                return reader.finish();
        }
        if (!hand_over()) return reader.finish();
        return {};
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
    std::vector<EntryPipeline::Taken> taken;
    std::optional<std::string> next_path;
    // Entry i's first report is made when it is handed over, or when the one before it is done.
    bool reported = false;
    for (std::uint64_t i = 0; !failed;) {
        if (!reported) {
            next_path = pipeline.next();
            if (!next_path) break;
            on_progress(ProgressPayload{i, n, before + display_name(*next_path)});
        }
        taken.clear();
        if (!pipeline.take(taken, next_path)) break;
        for (std::size_t k = 0; k < taken.size() && !failed; ++k, ++i) {
            EntryPipeline::Taken& t = taken[k];
            if (k > 0) on_progress(ProgressPayload{i, n, before + display_name(t.path)});
            if (!t.outcome) {
                failed.emplace(i, Error("stopped"));
                break;
            }
            if (!*t.outcome) {
                failed.emplace(i, std::move(t.outcome->error()));
                pipeline.stop();
                break;
            }
            on_progress(ProgressPayload{i + 1, n, after(display_name(t.path), **t.outcome)});
        }
        reported = next_path.has_value() && !failed;
        if (reported) on_progress(ProgressPayload{i, n, before + display_name(*next_path)});
    }
    decoder.join();
    if (!reading) return StreamEnd{std::move(reading), true, 0};
    if (failed) return StreamEnd{std::unexpected(std::move(failed->second)), false, failed->first};
    return StreamEnd{{}, false, 0};
}

}  // namespace zembrix::archive
