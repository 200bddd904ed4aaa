// How the segmented frame sets zstd up for one segment. The tests that hold the linked zstd to
// what the segment coder assumes of it compress through the same settings.
#pragma once

#include <zstd.h>

#include <cstddef>

#include "core/error.hpp"

namespace zembrix::archive::detail {

// A segment after the first opens with pieces of at most this many bytes, each flushed alone,
// until one carries its opening matches to the decoder.
inline constexpr std::size_t kOpeningPiece = 16 * 1024;

// Sets a context just reset for one segment: level 3 in a 2 MiB window, no frame extras, the
// caller's buffers used in place. A segment after the first (`after_first`) also has every
// offset its sequence producer hands over coded as a new offset, and zstd's own match finder
// takes the blocks the producer declines. Fails with zstd's error.
Result<> set_segment_parameters(ZSTD_CCtx* cctx, bool after_first);

}  // namespace zembrix::archive::detail
