// zstd contexts on our allocator, and its errors as error values.
#define ZSTD_STATIC_LINKING_ONLY
#include "archive/zstd_memory.hpp"

#include <zstd_errors.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/bytes.hpp"

namespace zembrix::archive::detail {
namespace {

// Every block carries its size, and whether it was mapped, in front so that free knows how it
// was obtained; the header keeps the 16-byte alignment zstd expects from malloc.
constexpr std::size_t kHeader = 16;
struct BlockHeader {
    std::size_t total;
    std::size_t mapped;
};
static_assert(sizeof(BlockHeader) <= kHeader);

void* allocate(std::size_t size, std::size_t map_from, void* (*map)(std::size_t) noexcept) {
    const std::size_t total = size + kHeader;
    const bool mapped = total >= map_from;
    void* base = mapped ? map(total) : std::malloc(total);
    if (!base) return nullptr;
    const BlockHeader header{total, mapped};
    std::memcpy(base, &header, sizeof header);
    return static_cast<char*>(base) + kHeader;
}

// Compression works through the whole of its buffers, the large ones on huge pages like the
// payload's.
void* allocate_for_compression(void*, std::size_t size) {
    return allocate(size, zembrix::detail::kLargeAllocation, zembrix::detail::try_allocate_large);
}

// A decoder sizes its window from the frame header, which may promise far more than the frame
// holds: its buffers are mappings of ordinary pages, none faulted in ahead, so what is never
// written costs nothing (the C library maps buffers of this size itself anyway).
void* allocate_for_decompression(void*, std::size_t size) {
    return allocate(size, std::size_t{64} << 10, zembrix::detail::try_map_large);
}

void release(void*, void* p) {
    if (!p) return;
    void* base = static_cast<char*>(p) - kHeader;
    BlockHeader header;
    std::memcpy(&header, base, sizeof header);
    if (header.mapped)
        zembrix::detail::deallocate_large(base, header.total);
    else
        std::free(base);
}

constexpr ZSTD_customMem kCompressionMemory{allocate_for_compression, release, nullptr};
constexpr ZSTD_customMem kDecompressionMemory{allocate_for_decompression, release, nullptr};

}  // namespace

ZSTD_CCtx* create_compression_context() {
    return ZSTD_createCCtx_advanced(kCompressionMemory);
}
ZSTD_DCtx* create_decompression_context() {
    return ZSTD_createDCtx_advanced(kDecompressionMemory);
}

Error zstd_error(std::size_t code) {
    if (ZSTD_getErrorCode(code) == ZSTD_error_memory_allocation) return out_of_memory();
    return Error(ZSTD_getErrorName(code));
}

}  // namespace zembrix::archive::detail
