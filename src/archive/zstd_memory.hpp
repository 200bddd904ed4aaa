// zstd contexts whose large working buffers live on huge pages, like our own payload buffers,
// and zstd's errors as error values.
#pragma once

#include <zstd.h>

#include <cstddef>

#include "core/error.hpp"

namespace zembrix::archive::detail {

ZSTD_CCtx* create_compression_context();
ZSTD_DCtx* create_decompression_context();

// zstd's error name, except that a failed allocation is the operations' one out_of_memory().
Error zstd_error(std::size_t code);

}  // namespace zembrix::archive::detail
