// What an operation may hold in memory: its buffers are sized from what the process may really
// use, and what grows with the number of entries is counted against what is left, so that an
// archive or a tree too large for the memory ends in "out of memory" rather than with the
// kernel stopping the process.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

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

// What one holder (a text, an entry, a buffer) has taken of a budget: it grows as the holder
// does and is given back when it ends, moving with the holder. A charge of no budget takes
// nothing and never fails. The budget must outlive it.
class Charge {
  public:
    Charge() = default;
    explicit Charge(MemoryBudget& budget) : budget_(&budget) {}
    Charge(Charge&& other) noexcept
        : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
    Charge& operator=(Charge&& other) noexcept;
    Charge(const Charge&) = delete;
    Charge& operator=(const Charge&) = delete;
    ~Charge() { release(); }

    // Takes `more` bytes: "out of memory" (nothing taken) when they are not there.
    Result<> take(std::uint64_t more);
    // Gives back `fewer` of the bytes taken.
    void give_back(std::uint64_t fewer);
    // Gives back all of them.
    void release() { give_back(bytes_); }
    // Leaves the bytes taken for the rest of the budget's life: for what the operation keeps
    // until its end, which may outlive the budget.
    void keep() {
        bytes_ = 0;
        budget_ = nullptr;
    }
    std::uint64_t bytes() const { return bytes_; }

  private:
    MemoryBudget* budget_ = nullptr;
    std::uint64_t bytes_ = 0;
};

namespace detail {
// Makes every operation's budget `bytes` instead of what the process may use, or what it may
// use again with nothing: for tests that stream large payloads through small buffers.
void set_memory_budget(std::optional<std::uint64_t> bytes);
}  // namespace detail

}  // namespace zembrix::archive
