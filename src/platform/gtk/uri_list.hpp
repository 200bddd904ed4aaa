// The local files named by a dragged text/uri-list.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace zembrix::platform {

// The local file paths of a text/uri-list (RFC 2483: one URI a line, "#" comment lines), in
// order; URIs that name no file of this machine are left out.
std::vector<std::filesystem::path> local_paths_from_uri_list(std::string_view uri_list);

}  // namespace zembrix::platform
