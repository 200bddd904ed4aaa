// Component splitting of entry paths, independent of the platform's own path rules.
#include "archive/entry_components.hpp"

namespace zembrix::archive {
namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::vector<PathComponent> split_entry_components(std::string_view path) {
    std::vector<PathComponent> components;
    std::size_t i = 0;
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
        components.push_back({ComponentKind::Prefix, path});
        return components;
    }
    if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') {
        components.push_back({ComponentKind::Prefix, path.substr(0, 2)});
        i = 2;
    }
    if (i < path.size() && is_separator(path[i])) {
        components.push_back({ComponentKind::Root, path.substr(i, 1)});
    }
    while (i < path.size()) {
        while (i < path.size() && is_separator(path[i])) ++i;
        const std::size_t start = i;
        while (i < path.size() && !is_separator(path[i])) ++i;
        if (i == start) break;
        const std::string_view text = path.substr(start, i - start);
        ComponentKind kind = ComponentKind::Name;
        if (text == ".") {
            kind = ComponentKind::CurrentDir;
        } else if (text == "..") {
            kind = ComponentKind::ParentDir;
        } else if (text.find('\0') != std::string_view::npos) {
            kind = ComponentKind::Invalid;
        }
        components.push_back({kind, text});
    }
    return components;
}

}  // namespace zembrix::archive
