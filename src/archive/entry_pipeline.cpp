// The entry pipeline: one lock over the entries in flight. A worker claims the oldest entry no
// one has claimed and takes its data as it arrives; the decoder waits only when the oldest data
// a worker still needs lies where it would decode next.
#include "archive/entry_pipeline.hpp"

#include <new>
#include <system_error>

namespace zembrix::archive {

EntryPipeline::EntryPipeline(std::size_t threads, std::size_t in_flight, MakeProcessor make)
    : make_(std::move(make)), in_flight_(std::max<std::size_t>(1, in_flight)) {
    std::vector<std::unique_ptr<EntryProcessor>> processors;
    for (std::size_t t = 0; t < std::max<std::size_t>(1, threads); ++t)
        processors.push_back(make_());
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
    if (threads_.empty()) fatal("failed to spawn thread");
}

EntryPipeline::~EntryPipeline() {
    stop();
    for (std::thread& t : threads_) t.join();
}

void EntryPipeline::run(Job& job, EntryProcessor& processor, std::unique_lock<std::mutex>& lock) {
    job.claimed = true;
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
        if (stopping_) {
            lock.unlock();
            processor.abandon();
            lock.lock();
            outcome = fail("stopped");
            break;
        }
        if (job.pieces.empty()) break;  // complete, and every piece taken
        std::vector<DataPiece> pieces = std::move(job.pieces);
        job.pieces.clear();
        lock.unlock();
        if (!outcome)
            for (const DataPiece& piece : pieces) guarded([&] { processor.data(piece.bytes); });
        lock.lock();
        job.held_from = job.pieces.empty()
                            ? kNothing
                            : job.pieces.front().end - job.pieces.front().bytes.size();
        changed_.notify_all();
    }
    if (!outcome) {
        lock.unlock();
        try {
            outcome = processor.finish();
        } catch (const std::bad_alloc&) {
            outcome = std::unexpected(out_of_memory());
        }
        lock.lock();
    } else if (!stopping_) {
        lock.unlock();
        processor.abandon();
        lock.lock();
    }
    job.outcome = std::move(outcome);
    job.held_from = kNothing;
    job.done = true;
    --running_;
    changed_.notify_all();
}

void EntryPipeline::add(EntryHeader header) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_ || running_ < in_flight_; });
    jobs_.emplace_back().header = std::move(header);
    if (stopping_)
        jobs_.back().done = true;
    else
        ++running_;
    ++added_;
    changed_.notify_all();
}

void EntryPipeline::add_data(const DataPiece& piece) {
    std::lock_guard lock(mutex_);
    Job& j = job(added_ - 1);
    if (j.done) return;
    if (j.pieces.empty() && j.held_from == kNothing) j.held_from = piece.end - piece.bytes.size();
    j.pieces.push_back(piece);
    changed_.notify_all();
}

void EntryPipeline::end_data() {
    std::lock_guard lock(mutex_);
    job(added_ - 1).complete = true;
    changed_.notify_all();
}

std::optional<EntryPipeline::Outcome> EntryPipeline::take(bool wait) {
    std::unique_lock lock(mutex_);
    if (stopping_ || taken_ == added_) return std::nullopt;
    Job& j = job(taken_);
    if (!j.done) {
        if (!wait) return std::nullopt;
        changed_.wait(lock, [&] { return stopping_ || j.done; });
        if (stopping_) return std::nullopt;
    }
    Outcome outcome{taken_, std::move(*j.outcome)};
    jobs_.pop_front();
    ++first_;
    ++taken_;
    return outcome;
}

void EntryPipeline::stop() {
    std::unique_lock lock(mutex_);
    if (!stopping_) {
        stopping_ = true;
        // Entries no worker has begun are given up without one.
        for (std::uint64_t i = claimed_; i < added_; ++i) {
            Job& j = job(i);
            if (!j.done) {
                j.done = true;
                j.held_from = kNothing;
                --running_;
            }
        }
        claimed_ = added_;
        changed_.notify_all();
    }
    changed_.wait(lock, [&] { return running_ == 0; });
}

std::uint64_t EntryPipeline::oldest_held() {
    if (scan_ < first_) scan_ = first_;
    while (scan_ < added_ && job(scan_).done) ++scan_;
    for (std::uint64_t i = scan_; i < added_; ++i)
        if (job(i).held_from != kNothing) return job(i).held_from;
    return kNothing;
}

void EntryPipeline::wait_released(std::uint64_t position) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return oldest_held() >= position; });
}

void EntryReports::added(std::string name) {
    waiting_.push_back(std::move(name));
    if (waiting_.size() == 1 && !reported_first_) {
        on_progress_(ProgressPayload{done_, total_, before_ + waiting_.front()});
        reported_first_ = true;
    }
}

void EntryReports::done(std::string after) {
    waiting_.pop_front();
    ++done_;
    on_progress_(ProgressPayload{done_, total_, std::move(after)});
    reported_first_ = !waiting_.empty();
    if (reported_first_) on_progress_(ProgressPayload{done_, total_, before_ + waiting_.front()});
}

StreamEnd stream_entries(PayloadReader& reader, EntryPipeline& pipeline,
                         const std::function<void(const EntryHeader&)>& added,
                         const std::function<Result<>(EntryPipeline::Outcome&)>& done,
                         const std::function<bool(const EntryHeader&)>& must_wait) {
    std::optional<Error> stopped;
    const auto take_done = [&](bool wait) {
        while (!stopped) {
            auto outcome = pipeline.take(wait);
            if (!outcome) return;
            if (auto r = done(*outcome); !r) {
                stopped = std::move(r.error());
                pipeline.stop();
            }
        }
    };
    const auto reading = [](Error error) {
        return StreamEnd{std::unexpected(std::move(error)), true};
    };
    while (!stopped) {
        auto entry = reader.next_entry();
        if (!entry) return reading(std::move(entry.error()));
        if (!*entry) break;
        if (must_wait && must_wait(**entry)) {
            while (!stopped && pipeline.next_to_take() < pipeline.added()) take_done(true);
            if (stopped) break;
        }
        added(**entry);
        pipeline.add(std::move(**entry));
        for (;;) {
            auto piece = reader.next_data();
            if (!piece) return reading(std::move(piece.error()));
            if (piece->bytes.empty()) break;
            pipeline.add_data(*piece);
        }
        pipeline.end_data();
        take_done(false);
    }
    while (!stopped && pipeline.next_to_take() < pipeline.added()) take_done(true);
    if (!stopped) return StreamEnd{{}, false};
    if (auto rest = reader.finish(); !rest) return reading(std::move(rest.error()));
    return StreamEnd{std::unexpected(std::move(*stopped)), false};
}

}  // namespace zembrix::archive
