#include "core/bytes.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

namespace zembrix::detail {
namespace {

constexpr std::size_t kHugePage = 2u << 20;

constexpr std::size_t kParallelFaultMin = 64u << 20;

std::size_t mapped_size(std::size_t bytes) {
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

// Faults a large buffer in from several threads at once: the kernel serves page faults in
// parallel, while the single thread that fills the buffer would take them one at a time.
void fault_in(std::byte* start, std::size_t size) {
    const std::size_t threads = std::min<std::size_t>(
        std::max(1u, std::thread::hardware_concurrency()), size / (16u << 20));
    if (threads < 2) return;
    const std::size_t share = mapped_size(size / threads);
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (std::size_t begin = 0; begin < size; begin += share) {
        const std::size_t end = std::min(size, begin + share);
        workers.emplace_back([=] {
            for (std::size_t i = begin; i < end; i += 4096)
                reinterpret_cast<volatile char*>(start)[i] = 0;
        });
    }
    for (auto& w : workers) w.join();
}

}  // namespace

void* allocate_large(std::size_t bytes) {
    void* p = try_allocate_large(bytes);
    if (!p) throw std::bad_alloc();
    return p;
}

void* try_allocate_large(std::size_t bytes) noexcept {
    const std::size_t size = mapped_size(bytes);
    // Over-map by one huge page so the buffer can start on a huge-page boundary.
    void* raw = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start) ::munmap(raw, aligned - start);
    const std::uintptr_t end = start + size + kHugePage;
    if (end > aligned + size)
        ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    if (size >= kParallelFaultMin) fault_in(reinterpret_cast<std::byte*>(aligned), size);
    return reinterpret_cast<void*>(aligned);
}

void deallocate_large(void* p, std::size_t bytes) noexcept {
    ::munmap(p, mapped_size(bytes));
}

}  // namespace zembrix::detail
