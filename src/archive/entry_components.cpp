// Component splitting of entry paths, independent of the platform's own path rules.
#include "archive/entry_components.hpp"

#include "archive/archive_error.hpp"

namespace zembrix::archive {
namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

// Runs in stages: an optional prefix, an optional root, then names. Example: C:\a\..\b yields
// Prefix "C:", Root "\", Name "a", ParentDir, then Name "b".
std::optional<PathComponent> EntryComponents::next() {
    if (stage_ == Stage::Start) {
        stage_ = Stage::Root;
        // Two leading separators make the whole path a single Prefix and end iteration, so nothing
        // after them is split.
        if (path_.size() >= 2 && is_separator(path_[0]) && is_separator(path_[1])) {
            stage_ = Stage::Done;
            return PathComponent{ComponentKind::Prefix, path_};
        }
        // Only an ASCII letter followed by a colon counts; "C:a" gives Prefix "C:" and then Name
        // "a" with no Root.
        if (path_.size() >= 2 && is_ascii_letter(path_[0]) && path_[1] == ':') {
            at_ = 2;
            return PathComponent{ComponentKind::Prefix, path_.substr(0, 2)};
        }
    }
    if (stage_ == Stage::Root) {
        stage_ = Stage::Names;
        // at_ is not advanced past the root; the separator skip below passes over it.
        if (at_ < path_.size() && is_separator(path_[at_]))
            return PathComponent{ComponentKind::Root, path_.substr(at_, 1)};
    }
    if (stage_ != Stage::Names) return std::nullopt;
    while (at_ < path_.size() && is_separator(path_[at_])) ++at_;
    const std::size_t start = at_;
    while (at_ < path_.size() && !is_separator(path_[at_])) ++at_;
    // Reached at the end of the path or when only separators remain, which ends the iteration for
    // good.
    if (at_ == start) {
        stage_ = Stage::Done;
        return std::nullopt;
    }
    const std::string_view text = path_.substr(start, at_ - start);
    ComponentKind kind = ComponentKind::Name;
    if (text == ".") {
        kind = ComponentKind::CurrentDir;
    } else if (text == "..") {
        kind = ComponentKind::ParentDir;
    } else if (text.find('\0') != std::string_view::npos) {
        kind = ComponentKind::Invalid;
    }
    return PathComponent{kind, text};
}

// The component texts are views into path, which must outlive them.
std::vector<PathComponent> split_entry_components(std::string_view path) {
    std::vector<PathComponent> components;
    EntryComponents split(path);
    while (const auto component = split.next()) components.push_back(*component);
    return components;
}

// Passes only when at least one Name appears and every other component is CurrentDir. "./a"
// passes, while ".", "", "/a", "C:a" and "a/../b" fail.
Result<> check_entry_path(std::string_view relative_path) {
    bool named = false;
    EntryComponents split(relative_path);
    while (const auto component = split.next()) {
        if (component->kind == ComponentKind::Name) {
            named = true;
        } else if (component->kind != ComponentKind::CurrentDir) {
            named = false;
            break;
        }
    }
    if (named) return {};
    return fail(to_error(PathTraversal{std::string(relative_path)}));
}

// The names are views into relative_path, and "." components are dropped, so "./a/b" gives "a" and
// "b".
Result<std::vector<std::string_view>> entry_names(std::string_view relative_path) {
    if (auto valid = check_entry_path(relative_path); !valid)
        return std::unexpected(std::move(valid.error()));
    std::vector<std::string_view> names;
    EntryComponents split(relative_path);
    while (const auto component = split.next())
        if (component->kind == ComponentKind::Name) names.push_back(component->text);
    return names;
}

}  // namespace zembrix::archive
