// Asking the maker's server whether a version newer than this one is offered.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "updater/manifest.hpp"

namespace zembrix::updater {

// The manifest's address: the value of ZEMBRIX_UPDATE_MANIFEST_URL exactly as set (also when
// empty), or the built-in "https://<update host>/zembrix/latest.json" when the variable is not
// set or is not valid UTF-8.
std::string manifest_address();

// The manifest is a small document: a body beyond this is refused unread.
inline constexpr std::size_t kMaxManifestSize = 1u << 20;

// Fetches and reads the manifest at `manifest_address()` with one GET, the whole exchange
// bounded by the client's manifest time-out. Returns the manifest when its version is newer
// than the built-in one, nothing when it is not (an unparsable version reads as 0.0.0). Fails
// with "failed to fetch update manifest from <address>" (the client's error as cause) or
// "failed to parse update manifest" (cause "Failed to read JSON: " and the reader's message,
// or the client's time-out error, or the size bound). Blocking; keeps no state.
Result<std::optional<UpdateManifest>> check_for_update();

}  // namespace zembrix::updater
