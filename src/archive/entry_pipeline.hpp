// Entries handed from the thread that decodes the payload to worker threads as their data is
// decoded, so that hashing and writing run beside the decoding; the outcomes are taken back in
// entry order, so the reports and the first failure stay in that order.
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
#include <string>
#include <thread>
#include <unordered_map>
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
inline constexpr std::uint64_t kChargesInFlight = std::uint64_t{16} << 20;

// What one worker thread does with the entries it takes, one at a time: an object per thread.
// Its calls may run out of memory (std::bad_alloc), which ends the entry as "out of memory",
// except abandon, which must not fail.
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
    virtual void abandon() noexcept = 0;
};

// Entries go from the thread that decodes them to the workers, and their outcomes back to the
// operation's own thread in entry order. The pipeline is the decoder's HeldBytes: the decoder
// never writes over data a worker has not yet taken through. Each entry's header keeps its
// charge (its path, its keys) until the operation's thread has taken its outcome, and entries
// wait to be handed over while those in the pipeline hold more than kChargesInFlight.
class EntryPipeline : public HeldBytes {
  public:
    using MakeProcessor = std::function<std::unique_ptr<EntryProcessor>()>;

    // Starts `threads` workers (as many as can start; std::bad_alloc when none can). At most
    // `in_flight` entries are handed over and not yet done.
    EntryPipeline(std::size_t threads, std::size_t in_flight, MakeProcessor make);
    // Stops the workers, giving up what they had not done.
    ~EntryPipeline() override;
    EntryPipeline(const EntryPipeline&) = delete;
    EntryPipeline& operator=(const EntryPipeline&) = delete;

    // The decoding thread's side. A new entry, whose data follows through add_data and ends
    // with end_data; `keys` stand for its target and its folders (the target's last), and an
    // entry whose target, or one of whose folders, is the target or a folder of an entry not
    // done yet is handed over only once every entry before it is done. Waits while too many
    // entries are in flight. False once the pipeline has stopped: nothing more is taken.
    bool add(EntryHeader header, std::vector<std::uint64_t> keys = {});
    void add_data(const DataPiece& piece);
    void end_data();
    // Entries whose data is all there, handed over in one step: small entries go in runs, as
    // a lock and a wake-up each would cost more than the entry. As add() for each; the list
    // is emptied.
    struct Entry {
        EntryHeader header;
        std::vector<std::uint64_t> keys;
        std::vector<DataPiece> pieces;
    };
    bool add_whole(std::vector<Entry>& entries);
    // No more entries follow.
    void end_entries();

    // The operation's side. The path of the next entry once it is handed over, valid until
    // the next take(); nothing once no more follow, or the pipeline stopped.
    const std::string* next();
    // The outcomes of the oldest entries, in order, once the oldest is done (or a run of them
    // is): each with its path and what it holds of the budget, and no outcome for one given
    // up. Also the next entry's path when it has been handed over, valid until the next call.
    // False once the pipeline stopped.
    struct Taken {
        std::string path;
        Charge charge;
        std::optional<Result<std::string>> outcome;
    };
    bool take(std::vector<Taken>& out, const std::string*& next_path);

    // Gives up every entry not done: workers stop at once, what they were doing is
    // abandoned, and add() takes nothing more. Waits for the workers to let go.
    void stop();

    void wait_released(std::uint64_t position) override;
    // Whether an entry still needs a byte before payload position `position`: what
    // wait_released would wait for.
    bool holds_before(std::uint64_t position);

  private:
    // Each thread waits on a condition of its own, woken only when something it waits for
    // happened: thousands of small entries would otherwise cost a wake-up of every worker each.
    struct Waiter {
        std::condition_variable wake;
        bool waiting = false;
        void notify() {
            if (waiting) wake.notify_one();
        }
    };
    using Worker = Waiter;
    struct Job {
        EntryHeader header;
        std::vector<std::uint64_t> keys;
        std::vector<DataPiece> pieces;       // added and not yet taken by a worker
        std::uint64_t pending_bytes = 0;     // in `pieces`
        std::uint64_t held_from = kNothing;  // the oldest position its worker still needs
        Worker* worker = nullptr;            // the worker that took it
        bool complete = false;
        bool done = false;
        std::optional<Result<std::string>> outcome;
    };
    static constexpr std::uint64_t kNothing = static_cast<std::uint64_t>(-1);

    Job& job(std::uint64_t index) { return jobs_[static_cast<std::size_t>(index - first_)]; }
    void work(Worker& self, EntryProcessor& processor);
    void run(Job& job, Worker& self, EntryProcessor& processor, std::unique_lock<std::mutex>& lock);
    std::optional<Result<std::string>> run_whole(Job& job, EntryProcessor& processor);
    bool add_locked(std::unique_lock<std::mutex>& lock, EntryHeader header,
                    std::vector<std::uint64_t> keys);
    void finished(Job& job, std::optional<Result<std::string>> outcome);
    void wake_a_worker();
    template <class Predicate>
    void wait(Waiter& waiter, std::unique_lock<std::mutex>& lock, Predicate until);
    bool meets_pending(const std::vector<std::uint64_t>& keys) const;
    void count_pending(const std::vector<std::uint64_t>& keys, int change);
    std::uint64_t oldest_held();

    std::size_t in_flight_;
    std::mutex mutex_;
    std::deque<Job> jobs_;     // from the oldest not yet taken
    std::uint64_t first_ = 0;  // index of jobs_.front()
    std::uint64_t added_ = 0;
    std::uint64_t claimed_ = 0;  // entries before it are claimed by a worker
    std::uint64_t scan_ = 0;     // entries before it are done
    std::size_t running_ = 0;    // added and not done
    std::uint64_t charged_ = 0;  // what the entries added and not taken hold of the budget
    bool ended_ = false;
    std::atomic<bool> stopping_ = false;
    // The targets and folders of the entries not done, by count.
    std::unordered_map<std::uint64_t, std::uint32_t> pending_targets_;
    std::unordered_map<std::uint64_t, std::uint32_t> pending_folders_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<Worker*> idle_;         // waiting for an entry to take
    Waiter decoder_;                    // the decoding thread, for room or for released data
    std::uint64_t decoder_target_ = 0;  // the position it waits to see released
    bool decoder_for_room_ = false;     // it waits in add()
    Waiter taker_;                      // the operation's thread, for the next entry or its outcome
    Job* awaited_last_ = nullptr;       // the entry a batch after the one it waits for
    Waiter stopper_;                    // whoever stops, for the workers to let go
    std::vector<std::thread> threads_;
};

// How an operation over the entries ended: its error, and whether that is the archive's own
// (reading it failed) or that of the entry at `failed`.
struct StreamEnd {
    Result<> result;
    bool reading_failed = false;
    std::uint64_t failed = 0;
};

// What the processors need of each entry beyond its header, and what they make of it that the
// reader's budget must hold besides its path.
struct EntryNeeds {
    // Its keys (EntryPipeline::add), charged with its path while it is in flight.
    std::function<std::vector<std::uint64_t>(const EntryHeader&)> keys;
    // The copies of its path they keep while it is in flight.
    std::size_t path_copies = 0;
    // The bytes they keep of it until the operation ends, charged for good.
    std::function<std::uint64_t(const EntryHeader&)> kept;
};

// Decodes every entry of `reader` on a thread of its own and feeds it through `pipeline`,
// while this thread takes the outcomes in entry order: it reports "<before><path>" (i of the
// archive's count) once entry i is handed over and the one before it is done, and `after`'s
// text (i + 1) once it is done, so the reports alternate as when the entries were done one
// after another; the path, in the reports and as `after` is given it, is in its display form
// (display_name). The first entry that fails stops the others. When anything failed, the rest of
// the archive is decoded all the same: an error of reading anywhere in it comes before an entry's;
// a budget that does not hold what `needs` says ends the reading in "out of memory". While it runs,
// the reader's decoder waits for the entries gathered and not yet handed over as well as for those
// of the pipeline.
StreamEnd stream_entries(
    PayloadReader& reader, EntryPipeline& pipeline, const ProgressCallback& on_progress,
    const std::string& before,
    const std::function<std::string(const std::string& path, const std::string& result)>& after,
    const EntryNeeds& needs = {});

}  // namespace zembrix::archive
