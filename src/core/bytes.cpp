#include "core/bytes.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

namespace zembrix::detail {

std::size_t mapped_size(std::size_t bytes) {
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

namespace {

constexpr std::size_t kParallelFaultMin = 64u << 20;

// `size` bytes (whole huge pages) on a huge-page boundary, on huge pages where the kernel
// offers them, not yet faulted in; null on failure.
void* map_huge(std::size_t size) noexcept {
    void* p = map_aligned(size, PROT_READ | PROT_WRITE);
    // A small buffer would cost a whole huge page zeroed at its first byte.
    if (p && size >= kLargeAllocation) ::madvise(p, size, MADV_HUGEPAGE);
    return p;
}

}  // namespace

// Faults a large buffer in from several threads at once: the kernel serves page faults in
// parallel, while the single thread that fills the buffer would take them one at a time. A
// thread that cannot start leaves its pages to be faulted in when they are written.
void fault_in(std::byte* start, std::size_t size) noexcept {
    const std::size_t threads = std::min<std::size_t>(
        std::max(1u, std::thread::hardware_concurrency()), size / (16u << 20));
    if (threads < 2) return;
    const std::size_t share = mapped_size(size / threads);
    std::vector<std::jthread> workers;
    try {
        workers.reserve(threads);
        for (std::size_t begin = 0; begin < size; begin += share) {
            const std::size_t end = std::min(size, begin + share);
            workers.emplace_back([=] {
                for (std::size_t i = begin; i < end; i += 4096)
                    reinterpret_cast<volatile char*>(start)[i] = 0;
            });
        }
    } catch (const std::exception&) {
        // Short of memory or threads: the pages are faulted in as they are written instead.
    }
}

void* allocate_large(std::size_t bytes) {
    void* p = try_allocate_large(bytes);
    if (!p) throw std::bad_alloc();
    return p;
}

void* map_aligned(std::size_t size, int protection) noexcept {
    void* raw = ::mmap(nullptr, size + kHugePage, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start) ::munmap(raw, aligned - start);
    const std::uintptr_t end = start + size + kHugePage;
    if (end > aligned + size)
        ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    return reinterpret_cast<void*>(aligned);
}

void* try_allocate_large(std::size_t bytes) noexcept {
    const std::size_t size = mapped_size(bytes);
    void* p = map_huge(size);
    if (p && size >= kParallelFaultMin) fault_in(static_cast<std::byte*>(p), size);
    return p;
}

void* try_map_large(std::size_t bytes) noexcept {
    void* p = ::mmap(nullptr, mapped_size(bytes), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void deallocate_large(void* p, std::size_t bytes) noexcept {
    ::munmap(p, mapped_size(bytes));
}

}  // namespace zembrix::detail

namespace zembrix {

GrowableBuffer::~GrowableBuffer() {
    // The capacity is whole huge pages, as a large allocation's mapping is.
    if (data_) detail::deallocate_large(data_, capacity_);
}

GrowableBuffer::GrowableBuffer(GrowableBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      on_move_(std::move(other.on_move_)) {}

GrowableBuffer& GrowableBuffer::operator=(GrowableBuffer&& other) noexcept {
    if (this != &other) {
        if (data_) detail::deallocate_large(data_, capacity_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        on_move_ = std::move(other.on_move_);
    }
    return *this;
}

bool GrowableBuffer::reserve(std::size_t capacity) {
    if (capacity <= capacity_) return true;
    // Doubling keeps the moves few; the part never written costs nothing.
    return grow_to(std::max({capacity, capacity_ * 2, std::size_t{64} << 20}));
}

bool GrowableBuffer::reserve_exact(std::size_t capacity) {
    if (capacity <= capacity_) return true;
    return grow_to(capacity);
}

bool GrowableBuffer::grow_to(std::size_t capacity) {
    if (capacity > std::numeric_limits<std::size_t>::max() - detail::kHugePage) return false;
    const std::size_t wanted = detail::mapped_size(capacity);
    if (!data_) {
        void* p = detail::map_huge(wanted);
        if (!p) return false;
        data_ = static_cast<std::byte*>(p);
        capacity_ = wanted;
        return true;
    }
    if (::mremap(data_, capacity_, wanted, 0) != MAP_FAILED) {
        // A buffer that began small grew out of its ordinary pages.
        if (wanted >= detail::kLargeAllocation && capacity_ < detail::kLargeAllocation)
            ::madvise(data_, wanted, MADV_HUGEPAGE);
        capacity_ = wanted;
        return true;
    }
    // Moved to a range of our choosing, so that it starts on a huge-page boundary too.
    void* target = detail::map_aligned(wanted, PROT_NONE);
    if (!target) return false;
    if (on_move_) on_move_();
    void* moved = ::mremap(data_, capacity_, wanted, MREMAP_MAYMOVE | MREMAP_FIXED, target);
    if (moved == MAP_FAILED) {
        ::munmap(target, wanted);
        return false;
    }
    if (wanted >= detail::kLargeAllocation) ::madvise(moved, wanted, MADV_HUGEPAGE);
    data_ = static_cast<std::byte*>(moved);
    capacity_ = wanted;
    return true;
}

}  // namespace zembrix
