// What memory the system can still give the process.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zembrix::platform {

// What the process may still take, in bytes: the lower of the machine's memory available
// without swapping plus its free swap, and what the memory cgroup the process runs in leaves
// (the lowest limit of the group and the groups above it, less what each uses beyond the file
// cache it can drop). Nothing when neither says. It allocates nothing, so it can be asked
// when memory is already short.
std::optional<std::uint64_t> memory_available();

namespace detail {

// Where the process's memory cgroup lies in each hierarchy: the path of the cgroup-v1 memory
// controller's group and of the cgroup-v2 group, from the text of /proc/self/cgroup; empty
// where the process has none.
struct CgroupPaths {
    std::string_view v1_memory;
    std::string_view v2;
};
CgroupPaths parse_cgroup_paths(std::string_view proc_self_cgroup);

// Where the hierarchies are mounted, from one line of /proc/self/mountinfo: the mount point
// and the root of the hierarchy it shows, when the line mounts the v1 memory controller or
// the v2 hierarchy.
struct CgroupMount {
    enum class Kind { None, V1Memory, V2 } kind = Kind::None;
    std::string_view root;
    std::string_view mount_point;
};
CgroupMount parse_cgroup_mount(std::string_view mountinfo_line);

// What the group in folder `group` (and, for v2, every group above it up to `top`, the
// mount point) leaves: its limit less what it uses beyond its reclaimable file cache. Nothing
// when no limit is set or the files cannot be read.
std::optional<std::uint64_t> v1_headroom(std::string_view group);
std::optional<std::uint64_t> v2_headroom(std::string_view group, std::string_view top);

}  // namespace detail
}  // namespace zembrix::platform
