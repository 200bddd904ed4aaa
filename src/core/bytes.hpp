// Byte buffers that do not zero what they are about to overwrite: archives are read and
// decompressed into buffers of hundreds of MiB, where a zeroing pass costs as much as a copy.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace zembrix {

template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    using std::allocator<T>::allocator;
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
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
