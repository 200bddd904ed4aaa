// SHA-256 through OpenSSL's EVP interface, and the digest worker pool.
#include "archive/digest.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <exception>
#include <new>
#include <system_error>

namespace zembrix::archive {

Digest sha256_digest(std::span<const std::byte> data) {
    Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()),
                   &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size()) {
        // The crypto library fails here only when it cannot allocate its context; its queued
        // errors would otherwise stay with the thread.
        ERR_clear_error();
        throw std::bad_alloc();
    }
    return digest;
}

DigestPool::DigestPool(std::size_t threads) {
    threads = std::max<std::size_t>(threads, 1);
    try {
        workers_.reserve(threads);
        for (std::size_t i = 0; i < threads; ++i)
            workers_.emplace_back([this](std::stop_token stop) { work(stop); });
    } catch (const std::system_error&) {
        // Short of memory for more threads: the ones started do the work, or the caller.
    }
}

DigestPool::~DigestPool() {
    {
        std::lock_guard lock(mutex_);
        queue_.clear();
    }
    for (auto& worker : workers_) worker.request_stop();
    wake_.notify_all();
    // The jthreads join as workers_ is destroyed, before the queue and the mutex go.
    workers_.clear();
}

std::future<std::vector<Digest>> DigestPool::submit_batch(
    std::vector<std::span<const std::byte>> items) {
    if (workers_.empty()) {
        Job job{std::move(items), {}};
        auto future = job.result.get_future();
        run(job);
        return future;
    }
    std::future<std::vector<Digest>> future;
    {
        std::lock_guard lock(mutex_);
        auto& job = queue_.emplace_back(Job{std::move(items), {}});
        future = job.result.get_future();
    }
    wake_.notify_one();
    return future;
}

std::size_t DigestPool::threads_for(std::size_t jobs) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp<std::size_t>(std::min(jobs, cores), 1, 4);
}

void DigestPool::work(std::stop_token stop) {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            if (!wake_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        run(job);
    }
}

void DigestPool::run(Job& job) {
    try {
        std::vector<Digest> digests;
        digests.reserve(job.items.size());
        for (const auto& item : job.items) digests.push_back(sha256_digest(item));
        job.result.set_value(std::move(digests));
    } catch (const std::bad_alloc&) {
        // Rethrown where the digest is awaited, which turns it into the operation's error.
        job.result.set_exception(std::current_exception());
    }
}

EntryDigests::EntryDigests(std::size_t expected) {
    if (expected > 0) pool_.emplace(DigestPool::threads_for(expected));
}

EntryDigests::EntryDigests(std::span<const PackedEntry> entries) : EntryDigests(entries.size()) {
    for (const PackedEntry& entry : entries) add(entry.data);
    submit();
}

void EntryDigests::add(std::span<const std::byte> data) {
    constexpr std::size_t kBatchBytes = 1u << 20;
    constexpr std::size_t kBatchEntries = 256;
    if (batch_.empty()) first_of_batch_.push_back(added_);
    batch_.push_back(data);
    batch_bytes_ += data.size();
    ++added_;
    if (batch_bytes_ >= kBatchBytes || batch_.size() >= kBatchEntries) submit();
}

void EntryDigests::submit() {
    if (batch_.empty()) return;
    batches_.push_back(pool_->submit_batch(std::move(batch_)));
    done_.emplace_back();
    batch_ = {};
    batch_bytes_ = 0;
}

void EntryDigests::wait_all() {
    submit();
    for (std::size_t b = 0; b < batches_.size(); ++b)
        if (batches_[b].valid()) done_[b] = batches_[b].get();
}

Digest EntryDigests::get(std::size_t i) {
    const auto at = std::upper_bound(first_of_batch_.begin(), first_of_batch_.end(), i);
    const std::size_t batch = static_cast<std::size_t>(at - first_of_batch_.begin()) - 1;
    if (batch == batches_.size()) submit();
    if (batches_[batch].valid()) done_[batch] = batches_[batch].get();
    return done_[batch][i - first_of_batch_[batch]];
}

}  // namespace zembrix::archive
