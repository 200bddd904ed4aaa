// Pack's read-ahead: small files below a folder input read on a few threads, in runs taken in
// walk order, while the files before them are packed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "archive/walk.hpp"
#include "platform/file_io.hpp"

namespace zembrix::archive {

// Opening, looking at and reading many small files one after the other leaves the kernel's
// time to a single thread. Each worker reads a run of consecutive files into a slot of its
// own; the packing thread takes them in walk order, so the reports and the first failure in
// that order stay as they were, and a later file's failure is never seen before. Larger files
// are handed over open, and the packing thread reads them straight into their places: each
// file is opened once. The slots bound how far reading runs ahead, and how many files wait
// open.
class ReadAhead {
  public:
    // What reading one file ahead gave: what was read into `bytes`, or why the file could not
    // be opened or read; or the file open, too large to read ahead.
    struct Outcome {
        std::expected<platform::FileRead, platform::ReadFailure> read;
        const std::byte* bytes = nullptr;
        std::optional<platform::ReadableFile> opened;
    };

    explicit ReadAhead(const Collection& walked);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The outcome of file `i`, waiting for it; nothing when the file is to be read by the
    // caller. Files are taken in walk order, and the outcomes of earlier runs go with them.
    Outcome* take(std::size_t i);

  private:
    static constexpr std::size_t kBatch = 64;
    // Files larger than this are left to the packing thread, which reads them into place.
    static constexpr std::size_t kLargestAhead = 64 << 10;
    static constexpr std::size_t kRoomPerFile = kLargestAhead + 1;
    static constexpr std::size_t kMaxThreads = 3;
    static constexpr std::size_t kSlotsPerThread = 3;
    // Files of a run left open for the packing thread; the files after them in the run are
    // left to it unopened, so that a run of large files holds few descriptors.
    static constexpr std::size_t kOpenPerSlot = 8;
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    struct Slot {
        std::size_t batch = kNone;
        bool ready = false;
        std::unique_ptr<std::byte[]> room;
        std::vector<std::optional<Outcome>> outcomes;  // nothing: for the packing thread
    };

    Outcome* outcome_of(std::size_t i);
    void work();
    void read_batch(std::size_t batch, Slot& slot, FolderChain& folders);

    const Collection& walked_;
    const std::size_t batches_;
    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;       // the first run no one has taken to read
    std::size_t taken_ = 0;      // the run the packing thread is in
    std::size_t here_ = kNone;   // the run the packing thread reads itself
    std::size_t ready_ = kNone;  // the run last waited for, the packing thread's own
    std::atomic<bool> stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace zembrix::archive
