// Linux side of the temporary folder: /tmp is shared by every user, so files are opened
// without following links and checked to be the caller's own before anything is written.
#include "platform/temp_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace zembrix::platform {

std::filesystem::path temp_dir() {
    if (const char* dir = std::getenv("TMPDIR"); dir && *dir) return dir;
    return "/tmp";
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

Result<std::size_t> PrivateFile::write(std::span<const std::byte> bytes) {
    for (;;) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return fail(os_error(errno));
    }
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
