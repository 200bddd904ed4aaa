// Pack's first read of the walked files: each one read whole and hashed on worker threads,
// taken in walk order, while the packing thread takes the outcomes in that order. Small
// files stay in memory up to a budget, so that a tree that fits is read only once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "archive/fingerprint.hpp"
#include "archive/records.hpp"
#include "archive/walk.hpp"
#include "platform/file_io.hpp"

namespace zembrix::archive {

// What the first read of one file found.
struct FirstRead {
    std::uint64_t size = 0;
    std::optional<std::int64_t> modified_unix_seconds;
    Digest sha256{};
    Fingerprint fingerprint{};
    // Its bytes, when they were kept.
    const std::byte* kept = nullptr;
    // Why it could not be opened or read.
    std::optional<platform::ReadFailure> failure;
};

class FirstReads {
  public:
    // Starts reading every file of `walked`, keeping small files' bytes within `keep` bytes.
    FirstReads(const Collection& walked, std::size_t keep);
    // Stops the workers, giving up the files not read yet.
    ~FirstReads();
    FirstReads(const FirstReads&) = delete;
    FirstReads& operator=(const FirstReads&) = delete;

    // Waits for file `i`: what its read found, or why it could not be opened or read.
    std::expected<const FirstRead*, platform::ReadFailure> take(std::size_t i);
    // No file after the one taken last is read any more.
    void stop();

  private:
    // The packing thread waits for this many files at once.
    static constexpr std::size_t kBatch = 64;
    // Files at most this large are kept, while the budget lasts.
    static constexpr std::size_t kLargestKept = std::size_t{256} << 10;
    static constexpr std::size_t kKeepBlock = std::size_t{1} << 20;

    // A worker's own: its folders, its read buffer, its hashers and the block it keeps files in.
    struct Reader;
    void work();
    void read_file(std::size_t i, Reader& reader);

    const Collection& walked_;
    std::vector<FirstRead> reads_;
    std::unique_ptr<std::atomic<bool>[]> done_;
    std::atomic<std::int64_t> keep_left_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<std::byte[]>> kept_blocks_;
    std::deque<Bytes> kept_whole_;
    std::atomic<std::size_t> next_{0};  // the first file no worker has taken
    std::atomic<std::size_t> awaited_{static_cast<std::size_t>(-1)};
    std::atomic<std::size_t> awaited_last_{static_cast<std::size_t>(-1)};
    std::atomic<bool> stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace zembrix::archive
