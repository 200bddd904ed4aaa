// Looking up and decoding the embedded page files, and the content type each is served with.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "framework/context.hpp"

namespace zembrix::desktop::framework {

// The entry whose path equals `path` byte for byte; null when the map has none.
const Asset* find_asset(AssetMap assets, std::string_view path);

// The plain bytes of one complete brotli stream. Fails on a corrupt or truncated stream and
// on bytes left after the stream's end.
Result<std::vector<std::uint8_t>> decode_brotli(std::span<const std::uint8_t> compressed);

// The MIME type for a request path, by its extension (ASCII case ignored);
// "application/octet-stream" for any other. Scripts get "text/javascript", which module
// scripts require.
std::string_view content_type_for(std::string_view path);

}  // namespace zembrix::desktop::framework
