// zstd contexts whose large working buffers live on huge pages, like our own payload buffers.
#pragma once

#include <zstd.h>

namespace zembrix::archive::detail {

ZSTD_CCtx* create_compression_context();
ZSTD_DCtx* create_decompression_context();

}  // namespace zembrix::archive::detail
