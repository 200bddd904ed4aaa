// Linux side of the temporary folder: /tmp is shared by every user, who could plant a file,
// link or FIFO at a name we use; so only a folder that the user alone can write in is taken,
// and files in it are still opened without following links and checked to be the caller's own.
#include "platform/temp_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/display_path.hpp"
#include "platform/file_io.hpp"

namespace zembrix::platform {
namespace {

// Why `folder` is not one that only the current user can write in; nothing when it is.
std::optional<std::string> refusal(const std::filesystem::path& folder) {
    // Without its trailing separators, so that a link is looked at and not through.
    std::string name = folder.native();
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) return os_error_text(errno);
    if (S_ISLNK(st.st_mode)) return "a symbolic link";
    if (!S_ISDIR(st.st_mode)) return "not a folder";
    if (st.st_uid != ::geteuid()) return "owned by another user";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "others may write in it";
    return std::nullopt;
}

// The value of an environment variable that names a folder; an empty value counts as unset,
// and `absolute_only` also drops a relative one, as the XDG variables require.
std::optional<std::filesystem::path> folder_variable(const char* name, bool absolute_only) {
    const char* value = std::getenv(name);
    if (!value || !*value || (absolute_only && *value != '/')) return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> cache_folder() {
    if (auto cache = folder_variable("XDG_CACHE_HOME", true)) return cache;
    if (auto home = folder_variable("HOME", false)) return *home / ".cache";
    return std::nullopt;
}

// The folder "Zembrix" in the user's cache folder, made with mode 0700 when missing.
Result<std::filesystem::path> own_cache_folder() {
    const auto cache = cache_folder();
    if (!cache) return fail("neither XDG_CACHE_HOME nor HOME is set");
    std::error_code ec;
    std::filesystem::create_directories(*cache, ec);
    if (ec) return fail(os_error(ec));
    const std::filesystem::path folder = *cache / "Zembrix";
    if (::mkdir(folder.c_str(), 0700) == 0) {
        // The umask may have taken bits the owner needs.
        if (::chmod(folder.c_str(), 0700) != 0) return fail(os_error(errno));
    } else if (errno != EEXIST) {
        return fail(os_error(errno));
    }
    return folder;
}

}  // namespace

Result<std::filesystem::path> private_temp_dir() {
    std::vector<std::string> refused;
    const auto judge = [&](const std::string& what, const std::filesystem::path& folder) -> bool {
        const auto why = refusal(folder);
        if (why) refused.push_back(what + " " + display_path(folder) + ": " + *why);
        return !why;
    };
    struct Variable {
        const char* name;
        bool absolute_only;
    };
    for (const auto [name, absolute_only] :
         {Variable{"TMPDIR", false}, Variable{"XDG_RUNTIME_DIR", true}}) {
        const auto folder = folder_variable(name, absolute_only);
        if (!folder)
            refused.push_back(std::string(name) + " names no folder");
        else if (judge(name, *folder))
            return *folder;
    }
    auto cache = own_cache_folder();
    if (!cache)
        refused.push_back("the cache folder: " + cache.error().message());
    else if (judge("the cache folder", *cache))
        return *cache;
    return fail(
        Error("no folder of the current user's own for temporary files", std::move(refused)));
}

Result<PrivateFile> PrivateFile::create(const std::filesystem::path& path) {
    // O_NONBLOCK keeps a FIFO planted at the name from stalling the open.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return fail(os_error(errno));
    PrivateFile file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(os_error(errno));
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1)
        return fail("not a regular file of the current user");
    // Only now that it is known to be ours is an existing file emptied and closed to others.
    if (::ftruncate(fd, 0) != 0 || ::fchmod(fd, 0600) != 0) return fail(os_error(errno));
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(os_error(errno));
    return file;
}

PrivateFile::PrivateFile(PrivateFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

PrivateFile& PrivateFile::operator=(PrivateFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

PrivateFile::~PrivateFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<> PrivateFile::write_all(std::span<const std::byte> bytes) {
    auto written = platform::write_all(fd_, bytes);
    if (written) return {};
    if (written.error() == 0) return fail("failed to write whole buffer");
    return fail(os_error(written.error()));
}

Result<> PrivateFile::make_owner_executable() {
    if (::fchmod(fd_, 0700) != 0) return fail(os_error(errno));
    return {};
}

Result<> PrivateFile::close() {
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0) return fail(os_error(errno));
    return {};
}

}  // namespace zembrix::platform
