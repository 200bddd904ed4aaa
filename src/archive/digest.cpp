// SHA-256 through OpenSSL's EVP interface, and the digest worker pool.
#include "archive/digest.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <system_error>

#include "core/error.hpp"

namespace zembrix::archive {

Digest sha256_digest(std::span<const std::byte> data) {
    Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()),
                   &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size()) {
        fatal("failed to compute SHA-256 digest");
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
        fatal("failed to spawn thread");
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

std::future<Digest> DigestPool::submit(std::span<const std::byte> data) {
    std::future<Digest> future;
    {
        std::lock_guard lock(mutex_);
        auto& job = queue_.emplace_back(Job{data, {}});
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
        job.result.set_value(sha256_digest(job.data));
    }
}

std::vector<std::future<Digest>> submit_entry_digests(DigestPool& pool,
                                                      std::span<const PackedEntry> entries) {
    std::vector<std::future<Digest>> futures;
    futures.reserve(entries.size());
    for (const auto& entry : entries) futures.push_back(pool.submit(entry.data));
    return futures;
}

}  // namespace zembrix::archive
