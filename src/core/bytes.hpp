// Byte buffers that do not zero what they are about to overwrite: archives are read and
// decompressed into buffers of hundreds of MiB, where a zeroing pass costs as much as a copy.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace zembrix {

namespace detail {
// Large buffers come straight from the kernel on huge pages where it offers them: faulting in
// hundreds of MiB page by page costs more than decompressing into them.
void* allocate_large(std::size_t bytes);
// Same, but null instead of std::bad_alloc, for allocators handed to C libraries.
void* try_allocate_large(std::size_t bytes) noexcept;
void deallocate_large(void* p, std::size_t bytes) noexcept;
inline constexpr std::size_t kLargeAllocation = 4u << 20;
}  // namespace detail

template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    using std::allocator<T>::allocator;
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    T* allocate(std::size_t n) {
        if (n * sizeof(T) >= detail::kLargeAllocation)
            return static_cast<T*>(detail::allocate_large(n * sizeof(T)));
        return std::allocator<T>::allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n * sizeof(T) >= detail::kLargeAllocation)
            return detail::deallocate_large(p, n * sizeof(T));
        std::allocator<T>::deallocate(p, n);
    }
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// resize() leaves new bytes uninitialised; everything else is std::vector.
using Bytes = std::vector<std::byte, DefaultInitAllocator<std::byte>>;

}  // namespace zembrix
