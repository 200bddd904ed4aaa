// What the process may use: the memory cgroup it runs in is found from /proc's texts, in either
// hierarchy, and its headroom is its limit (the lowest up the tree) less what it uses beyond the
// file cache it can drop.
#include "platform/memory.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace zembrix::platform {
namespace {

using testing::TempDir;
using testing::write_file;

// Only a v1 line whose comma-separated controllers include memory sets v1_memory, and only the
// line with hierarchy 0 and no controllers sets v2. Lines like pids, cpu,cpuacct and name=systemd
// are skipped, both can be set at once, and empty text leaves both empty.
TEST(CgroupPaths, FoundInEitherHierarchy) {
    const auto v1 = detail::parse_cgroup_paths(
        "12:pids:/user.slice\n4:cpu,cpuacct:/x\n7:memory:/user.slice/job\n1:name=systemd:/y\n");
    EXPECT_EQ(v1.v1_memory, "/user.slice/job");
    EXPECT_EQ(v1.v2, "");
    const auto v2 = detail::parse_cgroup_paths("0::/system.slice/zembrix.service\n");
    EXPECT_EQ(v2.v1_memory, "");
    EXPECT_EQ(v2.v2, "/system.slice/zembrix.service");
    const auto both = detail::parse_cgroup_paths("3:memory,hugetlb:/a\n0::/b\n");
    EXPECT_EQ(both.v1_memory, "/a");
    EXPECT_EQ(both.v2, "/b");
    EXPECT_EQ(detail::parse_cgroup_paths("").v2, "");
}

TEST(CgroupMount, TellsTheMemoryControllerAndTheUnifiedHierarchy) {
    using Kind = detail::CgroupMount::Kind;
    struct Case {
        const char* line;
        Kind kind;
        const char* root;
        const char* mount_point;
    };
    // The fourth field is the root and the fifth the mount point. After " - ", type cgroup with
    // memory in its options is V1Memory and type cgroup2 is V2. A root such as /docker/abc is kept
    // as it stands.
    const Case cases[] = {
        {"30 25 0:26 / /sys/fs/cgroup/memory rw,nosuid - cgroup cgroup rw,memory", Kind::V1Memory,
         "/", "/sys/fs/cgroup/memory"},
        {"31 25 0:27 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct", Kind::None,
         "", ""},
        {"29 23 0:25 / /sys/fs/cgroup rw,nosuid shared:9 - cgroup2 cgroup2 rw,nsdelegate", Kind::V2,
         "/", "/sys/fs/cgroup"},
        {"40 25 0:28 /docker/abc /sys/fs/cgroup/memory ro master:3 - cgroup cgroup ro,memory",
         Kind::V1Memory, "/docker/abc", "/sys/fs/cgroup/memory"},
        {"22 1 8:1 / / rw,relatime - ext4 /dev/vda rw", Kind::None, "", ""},
        {"garbage", Kind::None, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto mount = detail::parse_cgroup_mount(c.line);
        EXPECT_EQ(mount.kind, c.kind);
        // Root and mount point are checked only for the kinds that are kept.
        if (c.kind == Kind::None) continue;
        EXPECT_EQ(mount.root, c.root);
        EXPECT_EQ(mount.mount_point, c.mount_point);
    }
}

TEST(CgroupHeadroom, IsTheLimitLessWhatIsUsedBeyondTheFileCache) {
    TempDir dir;
    constexpr std::uint64_t MiB = 1 << 20;
    // v1: the hierarchical limit counts, the group's own may be larger.
    const auto v1 = dir / "v1";
    write_file(v1 / "memory.limit_in_bytes", "9223372036854771712\n");
    write_file(v1 / "memory.usage_in_bytes", std::to_string(300 * MiB) + "\n");
    write_file(v1 / "memory.stat", "cache 1\nhierarchical_memory_limit " +
                                       std::to_string(512 * MiB) + "\ntotal_inactive_file " +
                                       std::to_string(150 * MiB) + "\ntotal_active_file " +
                                       std::to_string(50 * MiB) + "\n");
    // The hierarchical 512 MiB is used, not memory.limit_in_bytes. Usage is 300 less the 150 + 50
    // MiB of file cache, so 100 MiB. The headroom is 512 - 100 = 412 MiB. The "cache" line plays
    // no part.
    EXPECT_EQ(detail::v1_headroom(v1.native()), 412 * MiB);
    write_file(v1 / "memory.stat", "hierarchical_memory_limit 9223372036854771712\n");
    // When the hierarchical limit is that same huge value, the result is no headroom at all.
    EXPECT_EQ(detail::v1_headroom(v1.native()), std::nullopt);

    // v2: the lowest headroom from the group up to the mount point; "max" is no limit.
    const auto top = dir / "v2";
    const auto parent = top / "slice";
    const auto group = parent / "job";
    const auto level = [](const std::filesystem::path& at, std::string max, std::uint64_t current,
                          std::uint64_t file) {
        write_file(at / "memory.max", max + "\n");
        write_file(at / "memory.current", std::to_string(current) + "\n");
        write_file(at / "memory.stat",
                   "anon 5\ninactive_file " + std::to_string(file) + "\nactive_file 0\n");
    };
    level(group, "max", 100 * MiB, 0);
    level(parent, std::to_string(256 * MiB), 200 * MiB, 64 * MiB);
    // The group has no limit. The parent has 256 - (200 - 64) = 120 MiB, so the lowest headroom on
    // the way up is 120.
    EXPECT_EQ(detail::v2_headroom(group.native(), top.native()), 120 * MiB);
    level(group, std::to_string(64 * MiB), 100 * MiB, 80 * MiB);
    // Now the group's own 64 - (100 - 80) = 44 MiB is below the parent's 120, so it wins.
    EXPECT_EQ(detail::v2_headroom(group.native(), top.native()), 44 * MiB);
    level(group, "max", 0, 0);
    level(parent, "max", 0, 0);
    // With "max" at every level there is no limit anywhere, so no value is returned.
    EXPECT_EQ(detail::v2_headroom(group.native(), top.native()), std::nullopt);
}

TEST(MemoryAvailable, IsSomethingBelowWhatTheMachineHas) {
    // This reads the machine the tests run on, so only a positive value is required.
    const auto available = memory_available();
    ASSERT_TRUE(available);
    EXPECT_GT(*available, 0u);
}

}  // namespace
}  // namespace zembrix::platform
