// What an operation may hold in memory: its buffers are sized from what the process may really
// use, and what grows with the number of entries is counted against what is left, so that an
// archive or a tree too large for the memory ends in "out of memory" rather than with the
// kernel stopping the process.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/error.hpp"

namespace zembrix::archive {

class MemoryBudget {
  public:
    // What the process may use now (platform::memory_available), or the test's setting.
    static MemoryBudget for_operation();
    explicit MemoryBudget(std::uint64_t bytes) : left_(bytes) {}

    // The bytes left.
    std::uint64_t left() const { return left_.load(std::memory_order_relaxed); }
    // Takes `bytes` of what is left: "out of memory" (nothing taken) when they are not there.
    Result<> take(std::uint64_t bytes);
    void give_back(std::uint64_t bytes) { left_.fetch_add(bytes, std::memory_order_relaxed); }

    // Sizes a buffer of at most `wanted` bytes that takes no more than `share` of what is
    // left, and at least `least`; "out of memory" when even `least` is not there. The bytes
    // are taken.
    Result<std::size_t> take_buffer(std::size_t least, std::size_t wanted, double share);

  private:
    MemoryBudget(const MemoryBudget&) = delete;
    std::atomic<std::uint64_t> left_;

  public:
    MemoryBudget(MemoryBudget&& other) noexcept : left_(other.left()) {}
};

namespace detail {
// Makes every operation's budget `bytes` instead of what the process may use, or what it may
// use again with nothing: for tests that stream large payloads through small buffers.
void set_memory_budget(std::optional<std::uint64_t> bytes);
}  // namespace detail

}  // namespace zembrix::archive
