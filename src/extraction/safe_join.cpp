// Where an entry is written: its names below the destination, never a prefix, root or "..".
#include "archive/archive_error.hpp"
#include "archive/entry_components.hpp"
#include "extraction/unpack.hpp"

namespace zembrix::extraction {
namespace detail {

Result<std::vector<std::string_view>> entry_names(std::string_view relative_path) {
    std::vector<std::string_view> names;
    for (const archive::PathComponent& component : archive::split_entry_components(relative_path)) {
        switch (component.kind) {
            case archive::ComponentKind::Name:
                names.push_back(component.text);
                break;
            case archive::ComponentKind::CurrentDir:
                break;
            case archive::ComponentKind::ParentDir:
            case archive::ComponentKind::Root:
            case archive::ComponentKind::Prefix:
            case archive::ComponentKind::Invalid:
                return fail(archive::to_error(archive::PathTraversal{std::string(relative_path)}));
        }
    }
    if (names.empty())
        return fail(archive::to_error(archive::PathTraversal{std::string(relative_path)}));
    return names;
}

}  // namespace detail

Result<std::filesystem::path> safe_join(const std::filesystem::path& destination,
                                        std::string_view relative_path) {
    auto names = detail::entry_names(relative_path);
    if (!names) return std::unexpected(std::move(names.error()));
    std::filesystem::path target = destination;
    for (const std::string_view name : *names) target /= name;
    return target;
}

}  // namespace zembrix::extraction
