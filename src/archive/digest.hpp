// SHA-256 digests of entry data, and a small pool that computes them on background threads
// so that hashing overlaps reading, decompressing and writing.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <future>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "archive/records.hpp"

namespace zembrix::archive {

// The SHA-256 digest of `data`. Stops the program if the digest cannot be computed at all.
Digest sha256_digest(std::span<const std::byte> data);

// Digests computed on a few worker threads, in submission order. The bytes of a submitted
// span must stay alive until its future is ready or the pool is destroyed. Destroying the pool
// drops the jobs not yet started and waits for the running ones.
class DigestPool {
  public:
    // Starts `threads` workers (at least one); stops the program if a thread cannot start.
    explicit DigestPool(std::size_t threads);
    ~DigestPool();
    DigestPool(const DigestPool&) = delete;
    DigestPool& operator=(const DigestPool&) = delete;

    std::future<Digest> submit(std::span<const std::byte> data);

    // A worker count for `jobs` digests: no more threads than jobs, and a few at most.
    static std::size_t threads_for(std::size_t jobs);

  private:
    struct Job {
        std::span<const std::byte> data;
        std::promise<Digest> result;
    };
    void work(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<Job> queue_;
    std::vector<std::jthread> workers_;
};

// Submits every entry's data in order; the result at i is the digest of entries[i].data.
std::vector<std::future<Digest>> submit_entry_digests(DigestPool& pool,
                                                      std::span<const PackedEntry> entries);

}  // namespace zembrix::archive
