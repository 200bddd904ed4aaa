// Byte buffers that do not zero what they are about to overwrite: archives are read and
// decompressed into buffers of hundreds of MiB, where a zeroing pass costs as much as a copy.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

namespace zembrix {

namespace detail {
// Large buffers come straight from the kernel on huge pages where it offers them: faulting in
// hundreds of MiB page by page costs more than decompressing into them.
void* allocate_large(std::size_t bytes);
// Same, but null instead of std::bad_alloc, for allocators handed to C libraries.
void* try_allocate_large(std::size_t bytes) noexcept;
// Same, but on ordinary pages, none faulted in ahead: for buffers that may never be filled,
// where each page costs only once it is written.
void* try_map_large(std::size_t bytes) noexcept;
void deallocate_large(void* p, std::size_t bytes) noexcept;
inline constexpr std::size_t kLargeAllocation = 4u << 20;
inline constexpr std::size_t kHugePage = 2u << 20;
// `bytes` rounded up to whole huge pages.
std::size_t mapped_size(std::size_t bytes);
// A range of `size` bytes that starts on a huge-page boundary, untouched; null on failure.
void* map_aligned(std::size_t size, int protection) noexcept;
// Touches every page of a large buffer from several threads at once.
void fault_in(std::byte* start, std::size_t size) noexcept;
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

// One contiguous buffer for bytes whose total is known only at the end (a payload built as its
// files are read, or decoded from frames that do not declare their size), on huge pages and
// never zeroed. It grows in place where it can; else the kernel moves its pages to a larger
// range, which copies nothing but does move the bytes. Moving the buffer object keeps the bytes
// where they are.
class GrowableBuffer {
  public:
    GrowableBuffer() = default;
    ~GrowableBuffer();
    GrowableBuffer(GrowableBuffer&& other) noexcept;
    GrowableBuffer& operator=(GrowableBuffer&& other) noexcept;
    GrowableBuffer(const GrowableBuffer&) = delete;
    GrowableBuffer& operator=(const GrowableBuffer&) = delete;

    std::byte* data() { return data_; }
    const std::byte* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }

    // Makes room for at least `capacity` bytes, doubling so that growing by small steps moves
    // the bytes seldom; false when the system cannot give them. When the bytes must move, the
    // hook set by on_move runs first.
    bool reserve(std::size_t capacity);
    // Makes room for `capacity` bytes rounded up to whole huge pages, no more; false when the
    // system cannot give them. The hook runs as for reserve.
    bool reserve_exact(std::size_t capacity);
    // Sets the size, which must not exceed the capacity; bytes past the old size are undefined.
    void resize(std::size_t size) { size_ = size; }
    // Runs before the bytes move: for whoever still reads them at their old place.
    void on_move(std::function<void()> hook) { on_move_ = std::move(hook); }

    std::span<const std::byte> bytes() const { return {data_, size_}; }

  private:
    bool grow_to(std::size_t wanted);

    std::byte* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::function<void()> on_move_;
};

}  // namespace zembrix
