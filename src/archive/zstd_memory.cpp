#define ZSTD_STATIC_LINKING_ONLY
#include "archive/zstd_memory.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/bytes.hpp"

namespace zembrix::archive::detail {
namespace {

// Every block carries its size in front so that free knows how it was obtained; the header
// keeps the 16-byte alignment zstd expects from malloc.
constexpr std::size_t kHeader = 16;

void* allocate(void*, std::size_t size) {
    const std::size_t total = size + kHeader;
    void* base = total >= zembrix::detail::kLargeAllocation
                     ? zembrix::detail::try_allocate_large(total)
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

}  // namespace zembrix::archive::detail
