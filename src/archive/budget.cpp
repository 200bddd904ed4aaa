// Memory budgets from the platform's estimate of what the process may use.
#include "archive/budget.hpp"

#include <algorithm>
#include <limits>

#include "platform/memory.hpp"

namespace zembrix::archive {
namespace {

// The largest value marks "no setting", so setting it is the same as setting nothing.
constexpr std::uint64_t kNoSetting = std::numeric_limits<std::uint64_t>::max();
// Shared by the whole process and read by each `for_operation`.
std::atomic<std::uint64_t> setting{kNoSetting};

// The program itself, its libraries and their allocators' reserves: never counted as the
// operation's own.
constexpr std::uint64_t kKept = std::uint64_t{16} << 20;

}  // namespace

void detail::set_memory_budget(std::optional<std::uint64_t> bytes) {
    setting = bytes.value_or(kNoSetting);
}

MemoryBudget MemoryBudget::for_operation() {
    if (const std::uint64_t set = setting.load(); set != kNoSetting) return MemoryBudget(set);
    const auto available = platform::memory_available();
    // A system that does not say leaves the allocations to tell.
    if (!available) return MemoryBudget(std::numeric_limits<std::uint64_t>::max() / 2);
    // 16 MiB is kept back: 100 MiB available gives 84 MiB, and 10 MiB gives 0.
    return MemoryBudget(*available > kKept ? *available - kKept : 0);
}

Result<> MemoryBudget::take(std::uint64_t bytes) {
    std::uint64_t left = left_.load(std::memory_order_relaxed);
    // A failed compare_exchange_weak reloads `left`, so the check is made again against the new
    // value; nothing is taken unless all of `bytes` is.
    do {
        if (left < bytes) return fail(out_of_memory());
    } while (!left_.compare_exchange_weak(left, left - bytes, std::memory_order_relaxed));
    return {};
}

Charge& Charge::operator=(Charge&& other) noexcept {
    if (this != &other) {
        // This charge's own bytes are given back before it takes over the other's.
        release();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

Result<> Charge::take(std::uint64_t more) {
    // With no budget nothing is counted, not even in `bytes_`.
    if (!budget_) return {};
    if (auto taken = budget_->take(more); !taken) return taken;
    bytes_ += more;
    return {};
}

void Charge::give_back(std::uint64_t fewer) {
    // Never gives back more than was taken: with 10 bytes taken, giving back 15 returns 10.
    fewer = std::min(fewer, bytes_);
    if (budget_ && fewer > 0) budget_->give_back(fewer);
    bytes_ -= fewer;
}

Result<std::size_t> MemoryBudget::take_buffer(std::size_t least, std::size_t wanted, double share) {
    const auto fair = static_cast<std::uint64_t>(static_cast<double>(left()) * share);
    // With 1000 left and a share of 0.25 the fair size is 250; least 100 and wanted 400 keep 250,
    // while wanted 50 gives max(100, 50) = 100, so the size is 100.
    const std::size_t size =
        static_cast<std::size_t>(std::clamp<std::uint64_t>(fair, least, std::max(least, wanted)));
    if (auto taken = take(size); !taken) return std::unexpected(std::move(taken.error()));
    return size;
}

}  // namespace zembrix::archive
