// Serving the page from memory: the application's URL scheme answered from the asset map.
//
// Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include "framework/context.hpp"

namespace zembrix::desktop::framework {

// Registers `scheme` on `web_context` as a secure scheme whose requests are answered from
// `assets`: the request path is looked up byte for byte, its brotli stream decoded, and the
// plain bytes sent with the content type of the path's extension. A path the map lacks, or a
// host other than `host`, gets status 404 with an empty body. `assets` must outlive the
// context.
void register_asset_scheme(WebKitWebContext* web_context, const char* scheme, const char* host,
                           AssetMap assets);

}  // namespace zembrix::desktop::framework
