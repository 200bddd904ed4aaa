// The update manifest: the offer the maker's server publishes, and its strict JSON reader.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace zembrix::updater {

struct UpdateManifest {
    std::string version;
    std::string installer_url;
    std::optional<std::string> notes;  // absent when the document has none or null

    friend bool operator==(const UpdateManifest&, const UpdateManifest&) = default;
};

// Reads `body` as exactly one JSON value: an object with the string members "version" and
// "installer_url" and the optional string-or-null "notes" (other members skipped), or an
// array of those three in that order. Whitespace may surround it; a byte-order mark, an empty
// body or anything after the value fails. The error's message is the reader's own, ending in
// " at line <l> column <c>" (the byte where reading stopped, both counted from 1), e.g.
// "duplicate field `version`", "missing field `installer_url`",
// "invalid length 2, expected struct UpdateManifest with 3 elements",
// "invalid type: integer `5`, expected a string".
Result<UpdateManifest> deserialize_update_manifest(std::string_view body);

}  // namespace zembrix::updater
