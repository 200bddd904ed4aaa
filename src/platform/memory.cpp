// Available memory from /proc/meminfo and from the memory cgroup of the process (v1 or v2),
// read into buffers on the stack: asking must not take memory of its own.
#include "platform/memory.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <span>

namespace zembrix::platform {
namespace {

// The size of every on-stack path buffer; join refuses any path that does not fit.
constexpr std::size_t kPathRoom = 4096;

// Reads the file at `path` into `buffer`, as much as fits; what was read, empty on failure.
std::string_view read_into(const char* path, std::span<char> buffer) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::size_t length = 0;
    // Reads until the buffer is full or the file ends, so a larger file is cut off. Callers size
    // buffers to the file: 64 bytes for one number, 16384 for memory.stat.
    while (length < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + length, buffer.size() - length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        length += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return {buffer.data(), length};
}

// Calls `line` for each line of the file at `path`, read in pieces, until it returns true;
// a line longer than the piece is skipped.
template <class OnLine>
void for_each_line(const char* path, OnLine line) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::array<char, 8192> buffer;
    // `kept` counts the bytes of an unfinished line carried over to the front of the buffer from
    // the previous read.
    std::size_t kept = 0;
    bool skipping = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data() + kept, buffer.size() - kept);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::string_view text(buffer.data(), kept + static_cast<std::size_t>(n));
        std::size_t at = 0;
        for (std::size_t end; (end = text.find('\n', at)) != std::string_view::npos; at = end + 1) {
            // Each line is passed without its newline. A final line with no newline is never
            // passed.
            if (!skipping && line(text.substr(at, end - at))) {
                ::close(fd);
                return;
            }
            skipping = false;
        }
        kept = text.size() - at;
        // A partial line that fills all 8192 bytes can never be completed, so it is dropped and
        // the rest of it, up to its newline, is skipped.
        if (kept == buffer.size()) {
            skipping = true;
            kept = 0;
        }
        // Moves the unfinished line to the front; memmove because source and target may overlap.
        std::memmove(buffer.data(), buffer.data() + at, kept);
    }
    ::close(fd);
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Takes the leading digits only, so " 123 kB" gives 123, while v2's "max" fails and gives
    // nothing.
    if (ec != std::errc{} || end == text.data()) return std::nullopt;
    return value;
}

// The value of the line "<key><separator> <value>...", if there is one.
std::optional<std::uint64_t> field(std::string_view text, std::string_view key, char separator) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        // Requiring the separator right after the key stops a key from matching a longer one, e.g.
        // "MemFree" does not match the line "MemFreeX: 5".
        if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != separator)
            continue;
        // Skips the separator; parse_number strips the spaces, so "MemAvailable:   123 kB" gives
        // 123.
        return parse_number(line.substr(key.size() + 1));
    }
    return std::nullopt;
}

// `folder` + "/" + `name` as a C string in `out`; false when it does not fit.
bool join(std::string_view folder, std::string_view name, std::span<char> out) {
    // Counts the slash and the terminating null.
    if (folder.size() + 1 + name.size() + 1 > out.size()) return false;
    std::copy(folder.begin(), folder.end(), out.begin());
    out[folder.size()] = '/';
    std::copy(name.begin(), name.end(), out.begin() + folder.size() + 1);
    out[folder.size() + 1 + name.size()] = '\0';
    return true;
}

std::optional<std::uint64_t> read_number(std::string_view folder, std::string_view name) {
    std::array<char, kPathRoom> path;
    std::array<char, 64> text;
    if (!join(folder, name, path)) return std::nullopt;
    return parse_number(read_into(path.data(), text));
}

// What a group uses beyond the file cache it can drop, from its usage and its memory.stat.
std::optional<std::uint64_t> used_beyond_cache(std::string_view group, std::string_view usage_file,
                                               std::string_view inactive_key,
                                               std::string_view active_key) {
    const auto usage = read_number(group, usage_file);
    if (!usage) return std::nullopt;
    std::array<char, kPathRoom> path;
    std::array<char, 16384> text;
    // When the stat path does not fit, the full usage is returned with no cache taken off.
    if (!join(group, "memory.stat", path)) return usage;
    const std::string_view stat = read_into(path.data(), text);
    const std::uint64_t cache =
        field(stat, inactive_key, ' ').value_or(0) + field(stat, active_key, ' ').value_or(0);
    // The min stops cache counted above usage from wrapping around; the result is then 0.
    return *usage - std::min(*usage, cache);
}

std::uint64_t headroom(std::uint64_t limit, std::uint64_t used) {
    // Clamped at zero: a limit of 100 with 120 used leaves 0.
    return limit - std::min(limit, used);
}

// A limit this large is the hierarchy's way of saying there is none.
constexpr std::uint64_t kNoLimit = std::uint64_t{1} << 60;

}  // namespace

namespace detail {

CgroupPaths parse_cgroup_paths(std::string_view text) {
    CgroupPaths paths;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        const std::size_t first = line.find(':');
        // With no first colon the second search starts at 0, but the line is skipped just below
        // anyway.
        const std::size_t second = line.find(':', first == line.npos ? 0 : first + 1);
        if (first == line.npos || second == line.npos) continue;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view path = line.substr(second + 1);
        // A v2 line has hierarchy id 0 and an empty controller list, e.g. "0::/user.slice/app".
        if (line.substr(0, first) == "0" && controllers.empty()) {
            paths.v2 = path;
            continue;
        }
        // The `<=` lets the item after the last comma be checked too: "cpu,memory" is tested as
        // "cpu", then "memory".
        for (std::size_t c = 0; c <= controllers.size();) {
            const std::size_t comma = std::min(controllers.find(',', c), controllers.size());
            if (controllers.substr(c, comma - c) == "memory") paths.v1_memory = path;
            c = comma + 1;
        }
    }
    return paths;
}

CgroupMount parse_cgroup_mount(std::string_view line) {
    // "<id> <parent> <dev> <root> <mount point> <options> [optional...] - <type> <source> <super>"
    std::array<std::string_view, 6> fields{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        fields[i] = line.substr(at, end - at);
        at = end + 1;
        // A line with fewer than six space-separated fields is no mount and gives Kind::None.
        if (end == line.size() && i + 1 < fields.size()) return {};
    }
    // Starts at the space after the sixth field, so any optional fields before " - " are passed
    // over.
    const std::size_t dash = line.find(" - ", at == 0 ? 0 : at - 1);
    if (dash == line.npos) return {};
    std::string_view rest = line.substr(dash + 3);
    const std::size_t type_end = std::min(rest.find(' '), rest.size());
    const std::string_view type = rest.substr(0, type_end);
    // Field 3 is the root of the hierarchy shown and field 4 the mount point.
    CgroupMount mount{CgroupMount::Kind::None, fields[3], fields[4]};
    if (type == "cgroup2") {
        mount.kind = CgroupMount::Kind::V2;
        return mount;
    }
    if (type != "cgroup") return {};
    // Skips the type and the source to reach the super options, where v1 lists its controllers,
    // e.g. "rw,memory".
    rest.remove_prefix(std::min(rest.size(), type_end + 1));
    const std::size_t source_end = std::min(rest.find(' '), rest.size());
    const std::string_view options = rest.substr(std::min(rest.size(), source_end + 1));
    for (std::size_t c = 0; c <= options.size();) {
        const std::size_t comma = std::min(options.find(',', c), options.size());
        if (options.substr(c, comma - c) == "memory") {
            mount.kind = CgroupMount::Kind::V1Memory;
            return mount;
        }
        c = comma + 1;
    }
    return {};
}

std::optional<std::uint64_t> v1_headroom(std::string_view group) {
    std::array<char, kPathRoom> path;
    std::array<char, 16384> text;
    if (!join(group, "memory.stat", path)) return std::nullopt;
    const std::string_view stat = read_into(path.data(), text);
    // The lowest limit of the group and those above it.
    auto limit = field(stat, "hierarchical_memory_limit", ' ');
    // Without the hierarchical value in memory.stat, the group's own limit is used.
    if (!limit) limit = read_number(group, "memory.limit_in_bytes");
    // No limit, or one at or above kNoLimit, means the group sets no bound and gives nothing.
    if (!limit || *limit >= kNoLimit) return std::nullopt;
    const auto used = used_beyond_cache(group, "memory.usage_in_bytes", "total_inactive_file",
                                        "total_active_file");
    if (!used) return std::nullopt;
    return headroom(*limit, *used);
}

std::optional<std::uint64_t> v2_headroom(std::string_view group, std::string_view top) {
    std::optional<std::uint64_t> least;
    // The group, then each one above it below the mount point (the root group has no limit).
    while (group.size() > top.size() && group.starts_with(top)) {
        // A "max" limit fails to parse, so unlimited levels are skipped; if no level is limited,
        // the result is nothing.
        if (const auto limit = read_number(group, "memory.max"); limit && *limit < kNoLimit) {
            if (const auto used =
                    used_beyond_cache(group, "memory.current", "inactive_file", "active_file")) {
                const std::uint64_t left = headroom(*limit, *used);
                least = least ? std::min(*least, left) : left;
            }
        }
        const std::size_t slash = group.rfind('/');
        if (slash == group.npos) break;
        group = group.substr(0, slash);
    }
    return least;
}

}  // namespace detail

namespace {

std::optional<std::uint64_t> machine_available() {
    std::array<char, 8192> buffer;
    const std::string_view text = read_into("/proc/meminfo", buffer);
    const auto available = field(text, "MemAvailable", ':');
    if (!available) return std::nullopt;
    // meminfo gives kB: MemAvailable 1000 plus SwapFree 500 yields 1536000 bytes. Missing swap
    // counts as 0.
    return (*available + field(text, "SwapFree", ':').value_or(0)) * 1024;
}

// The headroom of the process's group in the hierarchy mounted as `mount`.
std::optional<std::uint64_t> group_headroom(const detail::CgroupMount& mount,
                                            std::string_view group_path) {
    // The process's group must lie inside the hierarchy's root to be reachable through this mount.
    if (group_path.empty() || !group_path.starts_with(mount.root)) return std::nullopt;
    // With root "/", the whole group path is kept: "/user.slice/app" under "/sys/fs/cgroup"
    // becomes "/sys/fs/cgroup/user.slice/app". A group of "/" maps to the mount point itself.
    std::string_view below = group_path.substr(mount.root == "/" ? 0 : mount.root.size());
    if (below == "/") below = {};
    std::array<char, kPathRoom> folder;
    if (mount.mount_point.size() + below.size() + 1 > folder.size()) return std::nullopt;
    std::copy(mount.mount_point.begin(), mount.mount_point.end(), folder.begin());
    std::copy(below.begin(), below.end(), folder.begin() + mount.mount_point.size());
    // Not null-terminated; join builds the terminated file paths from this view later.
    const std::string_view group(folder.data(), mount.mount_point.size() + below.size());
    if (mount.kind == detail::CgroupMount::Kind::V1Memory) return detail::v1_headroom(group);
    return detail::v2_headroom(group, mount.mount_point);
}

std::optional<std::uint64_t> cgroup_available() {
    // The views in `paths` point into this buffer, which lives until the function returns; text
    // past 4096 bytes is cut off.
    std::array<char, 4096> cgroup_text;
    const detail::CgroupPaths paths =
        detail::parse_cgroup_paths(read_into("/proc/self/cgroup", cgroup_text));
    if (paths.v1_memory.empty() && paths.v2.empty()) return std::nullopt;
    std::optional<std::uint64_t> least;
    // Every matching mount is checked; the same hierarchy mounted twice gives the same headroom
    // and leaves the minimum unchanged.
    for_each_line("/proc/self/mountinfo", [&](std::string_view line) {
        const detail::CgroupMount mount = detail::parse_cgroup_mount(line);
        std::optional<std::uint64_t> left;
        if (mount.kind == detail::CgroupMount::Kind::V1Memory)
            left = group_headroom(mount, paths.v1_memory);
        else if (mount.kind == detail::CgroupMount::Kind::V2)
            left = group_headroom(mount, paths.v2);
        if (left) least = least ? std::min(*least, *left) : *left;
        // Returning false keeps reading to the end of mountinfo.
        return false;
    });
    return least;
}

}  // namespace

std::optional<std::uint64_t> memory_available() {
    const auto machine = machine_available();
    const auto group = cgroup_available();
    // When both sources answer, the tighter one applies; otherwise whichever answered, or nothing.
    if (machine && group) return std::min(*machine, *group);
    return machine ? machine : group;
}

}  // namespace zembrix::platform
