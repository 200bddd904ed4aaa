// Where an entry is written: its names below the destination, never a prefix, root or "..".
#include "archive/entry_components.hpp"
#include "extraction/unpack.hpp"

namespace zembrix::extraction {

Result<std::filesystem::path> safe_join(const std::filesystem::path& destination,
                                        std::string_view relative_path) {
    auto names = archive::entry_names(relative_path);
    if (!names) return std::unexpected(std::move(names.error()));
    std::filesystem::path target = destination;
    for (const std::string_view name : *names) target /= name;
    return target;
}

}  // namespace zembrix::extraction
