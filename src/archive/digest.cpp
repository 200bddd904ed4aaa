// SHA-256 through OpenSSL's EVP interface, and the digest worker pool.
#include "archive/digest.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <exception>
#include <new>
#include <system_error>

namespace zembrix::archive {

namespace {

// The crypto library sets up its shared state on first use, and when that fails for want of
// memory it goes on with the half-made state and crashes. So SHA-256 is fetched once, as the
// program loads, before any operation can have used the memory up; should even that fail,
// every digest fails as out of memory without reaching the library again.
const EVP_MD* sha256_method() {
    static EVP_MD* const method = [] {
        EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        if (!fetched) ERR_clear_error();
        return fetched;
    }();
    return method;
}

[[maybe_unused]] const EVP_MD* const fetched_at_load = sha256_method();

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_) throw std::bad_alloc();
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(ctx_);
}

Digest Sha256::digest(std::span<const std::byte> data) {
    const EVP_MD* method = sha256_method();
    Digest digest{};
    unsigned int length = 0;
    if (!method || EVP_DigestInit_ex2(ctx_, method, nullptr) != 1 ||
        EVP_DigestUpdate(ctx_, data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(ctx_, reinterpret_cast<unsigned char*>(digest.data()), &length) != 1 ||
        length != digest.size()) {
        // The library fails here only when it cannot allocate; its queued errors would
        // otherwise stay with the thread.
        ERR_clear_error();
        throw std::bad_alloc();
    }
    return digest;
}

void Sha256::start() {
    const EVP_MD* method = sha256_method();
    if (!method || EVP_DigestInit_ex2(ctx_, method, nullptr) != 1) {
        ERR_clear_error();
        throw std::bad_alloc();
    }
}

void Sha256::update(std::span<const std::byte> data) {
    if (EVP_DigestUpdate(ctx_, data.data(), data.size()) != 1) {
        ERR_clear_error();
        throw std::bad_alloc();
    }
}

Digest Sha256::finish() {
    Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx_, reinterpret_cast<unsigned char*>(digest.data()), &length) != 1 ||
        length != digest.size()) {
        ERR_clear_error();
        throw std::bad_alloc();
    }
    return digest;
}

Digest sha256_digest(std::span<const std::byte> data) {
    return Sha256().digest(data);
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
        // Taken over from the queue: a job built here would allocate its promise's state, and
        // nothing on this thread may fail to allocate outside run().
        std::optional<Job> job;
        {
            std::unique_lock lock(mutex_);
            if (!wake_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
            job.emplace(std::move(queue_.front()));
            queue_.pop_front();
        }
        run(*job);
    }
}

void DigestPool::run(Job& job) {
    try {
        Sha256 hasher;
        std::vector<Digest> digests;
        digests.reserve(job.items.size());
        for (const auto& item : job.items) digests.push_back(hasher.digest(item));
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
