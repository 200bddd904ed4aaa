// POSIX side of replacing files whole: rename(2) swaps the name at once, so a reader sees the
// old content or the new, never a part, and a crash leaves at worst a stray temporary file.
#include "platform/replace_file.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

namespace zembrix::platform {
namespace {

// A name for the new file that no other writer of the same folder picks: the process and a
// count within it. It starts with a dot and ends in ".tmp", so it is no settings file itself.
std::string temporary_name(const std::string& name) {
    static std::atomic<unsigned> count{0};
    return "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(count++) + ".tmp";
}

}  // namespace

OsResult<> replace_file(const std::filesystem::path& path, std::span<const std::byte> bytes) {
    const std::string name = path.filename().native();
    if (name.empty() || name == "." || name == "..") return std::unexpected(EINVAL);
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    auto directory = Directory::open(folder);
    if (!directory) return std::unexpected(directory.error());

    // A leftover of the same name (a process of the same id that died) is passed over.
    OsResult<File> file = std::unexpected(EEXIST);
    std::string temporary;
    for (int attempt = 0; attempt < 8 && !file && file.error() == EEXIST; ++attempt) {
        temporary = temporary_name(name);
        file = directory->create_new_file(temporary);
    }
    if (!file) return std::unexpected(file.error());

    OsResult<> done = file->write_all(bytes);
    if (done) done = file->sync();
    if (done) done = std::move(*file).close();
    if (done) done = rename_file(folder / temporary, path);
    if (!done) (void)directory->remove_file(temporary);
    return done;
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
