// The one form in which file-system paths appear inside messages.
#pragma once

#include <filesystem>
#include <string>

namespace zembrix {

// The path as the system spells it, as UTF-8; bytes with no UTF-8 form become U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace zembrix
