// zstd frames for archives laid out by hand in the tests: one of `raw` at level 3, as any
// writer of the format might make it, and frames of raw and RLE blocks with whatever header a
// hostile writer might choose.
#pragma once

#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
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

// Appends to `out` a zstd frame of RLE blocks of `zeros` zero bytes, then raw blocks holding
// `content`, with a content size in its header when one is `declared`. Its window is
// 2^`window_log` bytes and `window_eighths` eighths of that (the descriptor's mantissa); its
// blocks are as large as the window allows, up to 128 KiB.
inline void append_raw_frame(std::string& out, std::string_view content,
                             std::optional<std::uint64_t> declared, std::uint64_t zeros = 0,
                             int window_log = 21, int window_eighths = 0) {
    const auto le = [&](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
    };
    const std::uint64_t block = std::min<std::uint64_t>(128 * 1024, std::uint64_t{1} << window_log);
    le(0xFD2FB528, 4);
    le(declared ? 0xC0 : 0x00, 1);
    le(static_cast<std::uint64_t>(window_log - 10) << 3 |
           static_cast<std::uint64_t>(window_eighths),
       1);
    if (declared) le(*declared, 8);
    for (std::uint64_t done = 0; done < zeros; done += block) {
        const std::uint64_t n = std::min(block, zeros - done);
        le(n << 3 | 1 << 1 | (done + n == zeros && content.empty()), 3);
        out.push_back('\0');
    }
    for (std::size_t at = 0; at < content.size() || (at == 0 && zeros == 0); at += block) {
        const std::string_view piece = content.substr(at, block);
        le(piece.size() << 3 | (at + block >= content.size()), 3);
        out.append(piece);
    }
}

inline std::string raw_frame(std::string_view content, std::optional<std::uint64_t> declared,
                             std::uint64_t zeros = 0, int window_log = 21) {
    std::string out;
    append_raw_frame(out, content, declared, zeros, window_log);
    return out;
}

// A skippable frame holding `content`, which readers pass over.
inline std::string skippable_frame(std::string_view content) {
    std::string frame("\x50\x2A\x4D\x18", 4);
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>(content.size() >> (8 * i)));
    return frame + std::string(content);
}

}  // namespace zembrix::testing
