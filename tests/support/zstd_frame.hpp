// One zstd frame of `raw` at level 3, as any writer of the format might make it: for archives
// laid out by hand in the tests.
#pragma once

#include <zstd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace zembrix::testing {

inline std::string zstd_frame(std::string_view raw) {
    std::string frame(ZSTD_compressBound(raw.size()), '\0');
    const std::size_t n = ZSTD_compress(frame.data(), frame.size(), raw.data(), raw.size(), 3);
    if (ZSTD_isError(n)) std::abort();
    frame.resize(n);
    return frame;
}

}  // namespace zembrix::testing
