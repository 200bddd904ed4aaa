// Entries handed from the thread that decodes the payload to worker threads as their data is
// decoded, so that hashing and writing run beside the decoding; the outcomes are taken back in
// entry order, so the reports and the first failure stay in that order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "archive/frame_decoder.hpp"
#include "archive/payload_reader.hpp"
#include "core/error.hpp"
#include "core/progress.hpp"

namespace zembrix::archive {

// The decoder's room for data handed out and not yet taken through by the workers, and the most
// entries in flight: enough to keep the workers busy, bounded whatever the archive holds.
inline constexpr std::size_t kDecodeLagLeast = std::size_t{4} << 20;
inline constexpr std::size_t kDecodeLagMost = std::size_t{64} << 20;
inline constexpr std::size_t kEntriesInFlight = 4096;

// What one worker thread does with the entries it takes, one at a time: an object per thread.
class EntryProcessor {
  public:
    virtual ~EntryProcessor() = default;
    // A new entry, before any of its data.
    virtual void start(const EntryHeader& header) = 0;
    // The entry's next data, in order.
    virtual void data(std::span<const std::byte> bytes) = 0;
    // After its last data: the entry's outcome, a text for its report on success.
    virtual Result<std::string> finish() = 0;
    // The entry is given up before its end, the operation having failed.
    virtual void abandon() = 0;
};

// The pipeline is the decoder's HeldBytes: the decoder never writes over data a worker has
// not yet taken through.
class EntryPipeline : public HeldBytes {
  public:
    using MakeProcessor = std::function<std::unique_ptr<EntryProcessor>()>;

    // Starts `threads` workers (as many as can start; at least the calling thread's share is
    // done by whoever waits, see take). At most `in_flight` entries are handed over and not
    // yet done.
    EntryPipeline(std::size_t threads, std::size_t in_flight, MakeProcessor make);
    // Stops the workers, giving up what they had not done.
    ~EntryPipeline() override;
    EntryPipeline(const EntryPipeline&) = delete;
    EntryPipeline& operator=(const EntryPipeline&) = delete;

    // A new entry, whose data follows through add_data and ends with end_data. Waits while
    // `in_flight` entries are not done.
    void add(EntryHeader header);
    void add_data(const DataPiece& piece);
    void end_data();

    // The outcome of the oldest entry not yet taken, when it is done; nothing otherwise (or,
    // with `wait`, once it is). Each entry is taken once, in order.
    struct Outcome {
        std::uint64_t index;
        Result<std::string> result;
    };
    std::optional<Outcome> take(bool wait);
    // The index of the next entry that take() gives, and the number of entries added.
    std::uint64_t next_to_take() const { return taken_; }
    std::uint64_t added() const { return added_; }

    // Gives up every entry not done: workers stop at once, and what they were doing is
    // abandoned. take() gives nothing more.
    void stop();

    void wait_released(std::uint64_t position) override;

  private:
    struct Job {
        EntryHeader header;
        std::vector<DataPiece> pieces;       // added and not yet taken by a worker
        std::uint64_t held_from = kNothing;  // the oldest position its worker still needs
        bool complete = false;
        bool claimed = false;
        bool done = false;
        std::optional<Result<std::string>> outcome;
    };
    static constexpr std::uint64_t kNothing = static_cast<std::uint64_t>(-1);

    Job& job(std::uint64_t index) { return jobs_[static_cast<std::size_t>(index - first_)]; }
    void work();
    void run(Job& job, EntryProcessor& processor, std::unique_lock<std::mutex>& lock);
    std::uint64_t oldest_held();

    MakeProcessor make_;
    std::size_t in_flight_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;     // from the oldest not yet taken
    std::uint64_t first_ = 0;  // index of jobs_.front()
    std::uint64_t added_ = 0;
    std::uint64_t taken_ = 0;
    std::uint64_t claimed_ = 0;  // entries before it are claimed
    std::uint64_t scan_ = 0;     // entries before it are done
    std::size_t running_ = 0;    // not done
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The reports of entries whose outcomes are taken in order: "<before><name>" (i of n) as entry
// i is handed over or the entry before it is done, and "<after><name>" (i + 1 of n) when it is
// done, so that they alternate as when the entries were done one after another.
class EntryReports {
  public:
    EntryReports(const ProgressCallback& on_progress, std::uint64_t total, std::string before)
        : on_progress_(on_progress), total_(total), before_(std::move(before)) {}
    void added(std::string name);
    // Entry i is done; `after` is its report's text.
    void done(std::string after);

  private:
    const ProgressCallback& on_progress_;
    std::uint64_t total_;
    std::string before_;
    std::deque<std::string> waiting_;  // names of the entries handed over and not done
    std::uint64_t done_ = 0;
    bool reported_first_ = false;  // whether the oldest waiting entry's report was made
};

// How an operation over the entries ended: its error, and whether that is the archive's own
// (reading it failed), rather than one entry's.
struct StreamEnd {
    Result<> result;
    bool reading_failed = false;
};

// Feeds every entry of `reader` through `pipeline`, calling `added` as each is handed over and
// `done` for each outcome in entry order; an error from `done` stops the entries there. An
// entry for which `must_wait` (when given) is true is handed over only once every entry
// before it is done. When
// anything failed, the rest of the archive is decoded all the same: an error of reading
// anywhere in it comes before an entry's.
StreamEnd stream_entries(PayloadReader& reader, EntryPipeline& pipeline,
                         const std::function<void(const EntryHeader&)>& added,
                         const std::function<Result<>(EntryPipeline::Outcome&)>& done,
                         const std::function<bool(const EntryHeader&)>& must_wait = {});

}  // namespace zembrix::archive
