// SHA-256 digests of entry data, and a small pool that computes them on background threads
// so that hashing overlaps reading, decompressing and writing.
#pragma once

#include <openssl/types.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "archive/records.hpp"

namespace zembrix::archive {

// SHA-256 digests one buffer after another in one context of the crypto library. Throws
// std::bad_alloc when the library cannot allocate what it needs, like any allocation of the
// operations, which turn it into "out of memory".
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    Digest digest(std::span<const std::byte> data);

    // The digest of data given in pieces: start, each piece in order, then finish.
    void start();
    void update(std::span<const std::byte> data);
    Digest finish();

  private:
    EVP_MD_CTX* ctx_;
};

// The SHA-256 digest of `data`, in a context of its own; throws as Sha256 does.
Digest sha256_digest(std::span<const std::byte> data);

// Digests computed on a few worker threads, in submission order. The bytes of a submitted
// span must stay alive until its future is ready or the pool is destroyed. Destroying the pool
// drops the jobs not yet started and waits for the running ones.
class DigestPool {
  public:
    // Starts `threads` workers (at least one); when none can start, the digests are computed
    // on the thread that submits them.
    explicit DigestPool(std::size_t threads);
    ~DigestPool();
    DigestPool(const DigestPool&) = delete;
    DigestPool& operator=(const DigestPool&) = delete;

    // One job for one or several spans; the digests come back in the same order.
    std::future<std::vector<Digest>> submit_batch(std::vector<std::span<const std::byte>> items);

    // A worker count for `jobs` digests: no more threads than jobs, and a few at most.
    static std::size_t threads_for(std::size_t jobs);

  private:
    struct Job {
        std::vector<std::span<const std::byte>> items;
        std::promise<std::vector<Digest>> result;
    };
    void work(std::stop_token stop);
    static void run(Job& job);

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<Job> queue_;
    std::vector<std::jthread> workers_;
};

// Digests of entries' data computed ahead on a pool of its own, in the order the data are
// added. Small entries go in batches so that thousands of small files do not cost a thread
// hand-off each. Destroying it drops the digests not yet started and waits for the running ones.
class EntryDigests {
  public:
    // For `expected` data to be added; no thread starts when none is expected.
    explicit EntryDigests(std::size_t expected);
    // Every entry's data, added at once.
    explicit EntryDigests(std::span<const PackedEntry> entries);
    EntryDigests(const EntryDigests&) = delete;
    EntryDigests& operator=(const EntryDigests&) = delete;

    // Hands the next data to hash over; its bytes must stay in place until wait_all or get.
    void add(std::span<const std::byte> data);
    // Waits for every digest of the data added so far, after which their bytes may move.
    void wait_all();
    // The digest of the i-th data added, waiting for it if need be.
    Digest get(std::size_t i);

  private:
    void submit();

    std::optional<DigestPool> pool_;
    std::vector<std::span<const std::byte>> batch_;
    std::size_t batch_bytes_ = 0;
    std::vector<std::future<std::vector<Digest>>> batches_;
    std::vector<std::vector<Digest>> done_;    // each batch's digests, once waited for
    std::vector<std::size_t> first_of_batch_;  // index of the data at which each batch starts
    std::size_t added_ = 0;
};

}  // namespace zembrix::archive
