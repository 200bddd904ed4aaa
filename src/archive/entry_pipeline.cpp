// The entry pipeline: one lock over the entries in flight. A worker claims the oldest entry no
// one has claimed and takes its data as it arrives; the decoder waits only when the oldest data
// a worker still needs lies where it would decode next. Nothing a worker does under the lock
// allocates, so a worker never fails for want of memory outside its processor.
#include "archive/entry_pipeline.hpp"

#include <algorithm>
#include <array>
#include <new>
#include <string_view>
#include <system_error>
#include <utility>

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
// The decoder hands a run over once it spans this many bytes of the payload, paths and all:
// what a run holds of the ring and of the budget stays small, whatever lies between its data.
constexpr std::uint64_t kRunSpan = std::uint64_t{1} << 20;

// The payload position where a piece begins.
std::uint64_t begin_of(const DataPiece& piece) {
    return piece.end - piece.bytes.size();
}

// Adds `piece` to `pieces`, joined to the last one where it follows it in memory and in the
// payload: a frame of tiny blocks would otherwise make a list entry for every few bytes.
void append_piece(std::vector<DataPiece>& pieces, const DataPiece& piece) {
    if (!pieces.empty()) {
        DataPiece& last = pieces.back();
        if (last.bytes.data() + last.bytes.size() == piece.bytes.data() &&
            last.end == begin_of(piece)) {
            last.bytes = std::span(last.bytes.data(), last.bytes.size() + piece.bytes.size());
            last.end = piece.end;
            return;
        }
    }
    pieces.push_back(piece);
}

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
        job.held_from = job.pieces.empty() ? kNothing : begin_of(job.pieces.front());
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
    const std::uint64_t charge = header.charge.bytes();
    wait(decoder_, lock, [&] {
        return stopping_ || (running_ < in_flight_ && jobs_.size() < kKeptOutcomes * in_flight_ &&
                             (first_ == added_ || charged_ + charge <= kChargesInFlight) &&
                             (running_ == 0 || !meets_pending(keys)));
    });
    decoder_for_room_ = false;
    if (stopping_) return false;
    Job& j = jobs_.emplace_back();
    j.header = std::move(header);
    j.keys = std::move(keys);
    count_pending(j.keys, +1);
    charged_ += charge;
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
        if (!j.pieces.empty()) j.held_from = begin_of(j.pieces.front());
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
    if (j.pieces.empty() && j.held_from == kNothing) j.held_from = begin_of(piece);
    append_piece(j.pieces, piece);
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

const std::string* EntryPipeline::next() {
    std::unique_lock lock(mutex_);
    wait(taker_, lock, [&] { return stopping_ || first_ < added_ || ended_; });
    if (stopping_ || first_ == added_) return nullptr;
    // No one but this thread changes the oldest entry's path, and only in take().
    return &jobs_.front().header.metadata.relative_path;
}

bool EntryPipeline::take(std::vector<Taken>& out, const std::string*& next_path) {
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
        charged_ -= j.header.charge.bytes();
        out.push_back(Taken{std::move(j.header.metadata.relative_path), std::move(j.header.charge),
                            std::move(j.outcome)});
        jobs_.pop_front();
        ++first_;
    }
    next_path = first_ < added_ ? &jobs_.front().header.metadata.relative_path : nullptr;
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

bool EntryPipeline::holds_before(std::uint64_t position) {
    std::lock_guard lock(mutex_);
    return oldest_held() < position;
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

namespace {

// The decoding thread's side of stream_entries: entries go to the pipeline as they are read,
// small ones with all their data in runs. It is what the decoder sees as its HeldBytes, so
// that a run not yet handed over holds its bytes as the pipeline's entries do: before the
// decoder waits for bytes to be let go, the run goes to the pipeline, and so does the entry
// being gathered when the decoder needs its bytes, its data then following as it comes.
class Feeder : public HeldBytes {
  public:
    explicit Feeder(EntryPipeline& pipeline) : pipeline_(pipeline) {}

    // A new entry, which begins at payload position `at`. False once the pipeline stopped.
    bool begin(EntryHeader header, std::vector<std::uint64_t> keys, std::uint64_t at) {
        if (run_.empty()) run_from_ = at;
        if (header.data_size > kWholeEntry) {
            streaming_ = hand_over() && pipeline_.add(std::move(header), std::move(keys));
            return streaming_;
        }
        current_.emplace(EntryPipeline::Entry{std::move(header), std::move(keys), {}});
        return !stopped_;
    }
    void data(const DataPiece& piece) {
        if (streaming_)
            pipeline_.add_data(piece);
        else if (current_)
            append_piece(current_->pieces, piece);
    }
    // The entry's data has ended, at payload position `at`. False once the pipeline stopped.
    bool end(std::uint64_t at) {
        if (streaming_) {
            pipeline_.end_data();
            streaming_ = false;
        } else if (current_) {
            run_.push_back(std::move(*current_));
            current_.reset();
            if (run_.size() >= kRunEntries || at - run_from_ >= kRunSpan) return hand_over();
        }
        return !stopped_;
    }
    // No more entries: the last run is handed over.
    bool finish() { return hand_over(); }

    void wait_released(std::uint64_t position) override {
        try {
            hand_over();
            if (current_ && !current_->pieces.empty() &&
                begin_of(current_->pieces.front()) < position)
                stream_current();
        } catch (const std::bad_alloc&) {
            // What could not be handed over holds nothing any more: the operation ends.
            failure_ = out_of_memory();
            pipeline_.stop();
            run_.clear();
            current_.reset();
            streaming_ = false;
        }
        pipeline_.wait_released(position);
    }

    // An allocation that failed while the decoder waited.
    std::optional<Error> take_failure() { return std::exchange(failure_, std::nullopt); }

  private:
    bool hand_over() {
        if (!run_.empty() && !pipeline_.add_whole(run_)) stopped_ = true;
        return !stopped_;
    }
    void stream_current() {
        EntryPipeline::Entry entry = std::move(*current_);
        current_.reset();
        if (stopped_ || !pipeline_.add(std::move(entry.header), std::move(entry.keys))) {
            stopped_ = true;
            return;
        }
        for (const DataPiece& piece : entry.pieces) pipeline_.add_data(piece);
        streaming_ = true;
    }

    EntryPipeline& pipeline_;
    std::vector<EntryPipeline::Entry> run_;
    std::uint64_t run_from_ = 0;  // where the run's first entry begins in the payload
    std::optional<EntryPipeline::Entry> current_;  // a small entry whose data is gathered
    bool streaming_ = false;  // the entry being read is the pipeline's, its data goes there
    bool stopped_ = false;
    std::optional<Error> failure_;
};

}  // namespace

StreamEnd stream_entries(
    PayloadReader& reader, EntryPipeline& pipeline, const ProgressCallback& on_progress,
    const std::string& before,
    const std::function<std::string(const std::string& path, const std::string& result)>& after,
    const EntryNeeds& needs) {
    const std::uint64_t n = reader.entry_count();
    Feeder feeder(pipeline);
    HeldBytes* const held_before = reader.held();
    reader.hold_through(&feeder);
    Result<> reading;
    const auto decode = [&]() -> Result<> {
        // Stopped by an entry's failure: the rest is decoded for an error of reading.
        const auto stopped = [&] { return reader.finish(); };
        for (;;) {
            const std::uint64_t at = reader.position();
            auto entry = reader.next_entry();
            // Whatever the reader returns, an allocation that failed while the decoder waited
            // comes first: the entries it concerned were dropped.
            if (auto failure = feeder.take_failure()) return fail(std::move(*failure));
            if (!entry) return std::unexpected(std::move(entry.error()));
            if (!*entry) break;
            std::vector<std::uint64_t> keys =
                needs.keys ? needs.keys(**entry) : std::vector<std::uint64_t>{};
            // The keys and the processors' copies stay beside the path while the entry is in
            // flight; what they keep of it stays until the end.
            const std::uint64_t beside =
                keys.capacity() * sizeof(std::uint64_t) +
                needs.path_copies * (*entry)->metadata.relative_path.size();
            if (auto taken = (*entry)->charge.take(beside); !taken) return taken;
            if (needs.kept) {
                Charge kept(reader.budget());
                if (auto taken = kept.take(needs.kept(**entry)); !taken) return taken;
                kept.keep();
            }
            if (!feeder.begin(std::move(**entry), std::move(keys), at)) return stopped();
            for (;;) {
                auto piece = reader.next_data();
                if (auto failure = feeder.take_failure()) return fail(std::move(*failure));
                if (!piece) return std::unexpected(std::move(piece.error()));
                if (piece->bytes.empty()) break;
                feeder.data(*piece);
            }
            if (!feeder.end(reader.position())) return stopped();
        }
        if (!feeder.finish()) return stopped();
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
        reader.hold_through(held_before);
        throw std::bad_alloc();
    }
    std::optional<std::pair<std::uint64_t, Error>> failed;
    bool out_of_memory_here = false;
    try {
        std::vector<EntryPipeline::Taken> taken;
        const std::string* next_path = nullptr;
        // Entry i's first report is made when it is handed over, or when the one before it is
        // done.
        bool reported = false;
        for (std::uint64_t i = 0; !failed;) {
            if (!reported) {
                next_path = pipeline.next();
                if (!next_path) break;
                on_progress(ProgressPayload{i, n, before + display_name(*next_path)});
            }
            // What was taken last is given back to the budget.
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
            reported = next_path && !failed;
            if (reported) on_progress(ProgressPayload{i, n, before + display_name(*next_path)});
        }
    } catch (const std::bad_alloc&) {
        // The decoding thread must still be joined: the operation ends once it has stopped.
        out_of_memory_here = true;
        pipeline.stop();
    }
    decoder.join();
    reader.hold_through(held_before);
    if (!reading) return StreamEnd{std::move(reading), true, 0};
    if (out_of_memory_here) return StreamEnd{std::unexpected(out_of_memory()), true, 0};
    if (failed) return StreamEnd{std::unexpected(std::move(failed->second)), false, failed->first};
    return StreamEnd{{}, false, 0};
}

}  // namespace zembrix::archive
