// POSIX side of replacing files whole: rename(2) swaps the name at once, so a reader sees the
// old content or the new, never a part, and a crash leaves at worst a stray temporary file.
#include "platform/replace_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace zembrix::platform {

OsResult<> replace_file(const std::filesystem::path& path, std::span<const std::byte> bytes) {
    const std::string name = path.filename().native();
    if (name.empty() || name == "." || name == "..") return std::unexpected(EINVAL);
    auto directory = Directory::open(path.has_parent_path() ? path.parent_path() : ".");
    if (!directory) return std::unexpected(directory.error());
    auto file = directory->create_unnamed_file(name);
    if (!file) return std::unexpected(file.error());
    if (auto written = file->write_all(bytes); !written) return written;
    return file->commit_replacing();
}

OsResult<> remove_file_if_present(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno);
    return {};
}

OsResult<> rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
    return {};
}

}  // namespace zembrix::platform
