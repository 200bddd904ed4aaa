#include "core/display_path.hpp"

#include "core/utf8.hpp"

namespace zembrix {

std::string display_path(const std::filesystem::path& path) {
    return utf8_lossy(path.native());
}

}  // namespace zembrix
