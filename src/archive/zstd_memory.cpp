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

// Every block carries its size in front so that free knows how it was obtained; the header
// keeps the 16-byte alignment zstd expects from malloc.
constexpr std::size_t kHeader = 16;

// zstd writes its buffers as it goes, and sizes a decoder's window from the frame header: no
// pages are faulted in ahead, so a window it never fills costs no memory.
void* allocate(void*, std::size_t size) {
    const std::size_t total = size + kHeader;
    void* base = total >= zembrix::detail::kLargeAllocation ? zembrix::detail::try_map_large(total)
                                                            : std::malloc(total);
    if (!base) return nullptr;
    std::memcpy(base, &total, sizeof total);
    return static_cast<char*>(base) + kHeader;
}

void release(void*, void* p) {
    if (!p) return;
    void* base = static_cast<char*>(p) - kHeader;
    std::size_t total;
    std::memcpy(&total, base, sizeof total);
    if (total >= zembrix::detail::kLargeAllocation)
        zembrix::detail::deallocate_large(base, total);
    else
        std::free(base);
}

constexpr ZSTD_customMem kMemory{allocate, release, nullptr};

}  // namespace

ZSTD_CCtx* create_compression_context() {
    return ZSTD_createCCtx_advanced(kMemory);
}
ZSTD_DCtx* create_decompression_context() {
    return ZSTD_createDCtx_advanced(kMemory);
}

Error zstd_error(std::size_t code) {
    if (ZSTD_getErrorCode(code) == ZSTD_error_memory_allocation) return out_of_memory();
    return Error(ZSTD_getErrorName(code));
}

}  // namespace zembrix::archive::detail
