// Embedded page files: lookup in the stored map, brotli decoding, content types.
#include "framework/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>

namespace zembrix::desktop::framework {

// Linear scan projecting each entry onto its path, so the cost grows with the map's size; if two
// entries share a path, the first in stored order is returned.
const Asset* find_asset(AssetMap assets, std::string_view path) {
    auto it = std::ranges::find(assets, path, &Asset::path);
    return it == assets.end() ? nullptr : &*it;
}

Result<std::vector<std::uint8_t>> decode_brotli(std::span<const std::uint8_t> compressed) {
    // Default allocators; the unique_ptr frees the decoder on every return, failures included.
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return fail("failed to create the brotli decoder");

    std::vector<std::uint8_t> plain;
    // Each decoder call writes at most this 64 KiB buffer, so 150 KiB of plain bytes take two
    // NEEDS_MORE_OUTPUT rounds and then SUCCESS.
    std::array<std::uint8_t, 64 * 1024> chunk{};
    const std::uint8_t* next_in = compressed.data();
    std::size_t available_in = compressed.size();
    for (;;) {
        std::uint8_t* next_out = chunk.data();
        std::size_t available_out = chunk.size();
        BrotliDecoderResult result = BrotliDecoderDecompressStream(
            state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // Appended before the result is examined, so the bytes written by the call that reports
        // SUCCESS are kept.
        plain.insert(plain.end(), chunk.data(), next_out);
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // The stream ended but input remains: the span held more than one complete stream.
                if (available_in != 0) return fail("brotli stream followed by extra bytes");
                return plain;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                continue;
            // The whole span was handed over at once, so asking for more means the stream stops
            // early; an empty span ends here.
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                return fail("brotli stream is truncated");
            case BROTLI_DECODER_RESULT_ERROR:
            default:
                return fail(std::string("brotli stream is corrupt: ") +
                            BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
        }
    }
}

std::string_view content_type_for(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"html", "text/html"},        {"htm", "text/html"},     {"js", "text/javascript"},
        {"mjs", "text/javascript"},   {"css", "text/css"},      {"json", "application/json"},
        {"png", "image/png"},         {"jpg", "image/jpeg"},    {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},         {"svg", "image/svg+xml"}, {"ico", "image/x-icon"},
        {"webp", "image/webp"},       {"ttf", "font/ttf"},      {"otf", "font/otf"},
        {"woff", "font/woff"},        {"woff2", "font/woff2"},  {"txt", "text/plain"},
        {"wasm", "application/wasm"},
    };
    // Only the last path segment counts: "/a.b/file" has no extension and gets the fallback, and
    // "/x/App.JS" gives "js" and "text/javascript". A name ending in a dot yields an empty
    // extension, which matches nothing.
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        std::string extension(name.substr(dot + 1));
        for (char& c : extension) {
            // Only ASCII capitals are lowered; other bytes stay as they are.
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        for (const auto& [known, type] : kTypes) {
            if (extension == known) return type;
        }
    }
    return "application/octet-stream";
}

}  // namespace zembrix::desktop::framework
