// POSIX implementation of the archive operations' file access.
#include "platform/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/error.hpp"

namespace zembrix::platform {
namespace {

bool is_plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

void close_fd(int fd) {
    if (fd >= 0) ::close(fd);
}

// An open regular file and its size when opened.
struct OpenedFile {
    int fd;
    off_t size;
};

// Opens `path` for reading only when it is a regular file. The type is looked at before the
// open (opening a socket fails, opening a device can have effects of its own) and again on
// the open file, which O_NONBLOCK keeps from waiting for a FIFO's writer meanwhile; that
// second look also gives the size, so the read needs no stat of its own.
std::expected<OpenedFile, ReadFailure> open_regular_file(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return std::unexpected(ReadFailure{ReadFailure::Step::Open, kNotRegularFile});
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::unexpected(ReadFailure{ReadFailure::Step::Open, errno});
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close_fd(fd);
        return std::unexpected(ReadFailure{ReadFailure::Step::Open, kNotRegularFile});
    }
    return OpenedFile{fd, st.st_size};
}

}  // namespace

std::string read_failure_text(int code) {
    return code == kNotRegularFile ? "not a regular file" : os_error_text(code);
}

std::expected<std::size_t, ReadFailure> read_file_into(const std::filesystem::path& path,
                                                       GrowableBuffer& buffer, std::size_t offset) {
    auto opened = open_regular_file(path);
    if (!opened) return std::unexpected(opened.error());
    const int fd = opened->fd;
    const auto failed = [fd](int code) {
        close_fd(fd);
        return std::unexpected(ReadFailure{ReadFailure::Step::Read, code});
    };
    // The size is only a hint: the file may grow or shrink while it is read. One spare byte
    // lets the read that meets the end see it.
    const std::size_t hint = opened->size > 0 ? static_cast<std::size_t>(opened->size) + 1 : 1;
    if (!buffer.reserve(offset + hint)) return failed(ENOMEM);
    std::size_t end = offset;
    for (;;) {
        if (end == buffer.capacity() && !buffer.reserve(end + 1)) return failed(ENOMEM);
        const ssize_t n = ::read(fd, buffer.data() + end, buffer.capacity() - end);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed(errno);
        }
        if (n == 0) break;
        end += static_cast<std::size_t>(n);
    }
    close_fd(fd);
    buffer.resize(end);
    return end - offset;
}

bool exists_following_links(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool exists_no_follow(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

OsResult<Directory> Directory::open(const std::filesystem::path& path) {
    // O_PATH: a folder that may be written but not listed can still be reached below.
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    return Directory(fd);
}

OsResult<Directory> Directory::open_or_create_child(std::string_view name) const {
    if (!is_plain_name(name)) return std::unexpected(EINVAL);
    const std::string child(name);
    if (::mkdirat(fd_, child.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
    // O_NOFOLLOW: a link in this place is never entered.
    const int fd = ::openat(fd_, child.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        // With O_DIRECTORY a link may fail as "not a directory"; name the link as such.
        struct stat st {};
        if ((code == ENOTDIR || code == ELOOP) &&
            ::fstatat(fd_, child.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            return std::unexpected(ELOOP);
        return std::unexpected(code);
    }
    return Directory(fd);
}

OsResult<File> Directory::create_new_file(std::string_view name) const {
    if (!is_plain_name(name)) return std::unexpected(EINVAL);
    const std::string child(name);
    // O_EXCL: never truncate a file that appeared since it was looked for, and (with
    // O_NOFOLLOW) never write through a link planted at the target.
    const int fd =
        ::openat(fd_, child.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(errno);
    return File(fd);
}

Directory& Directory::operator=(Directory&& other) noexcept {
    if (this != &other) {
        close_fd(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Directory::~Directory() {
    close_fd(fd_);
}

OsResult<> File::write_all(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) return std::unexpected(0);
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

OsResult<> File::set_modified_seconds(std::int64_t seconds) {
    struct timespec times[2]{};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = 0;
    if (::futimens(fd_, times) != 0) return std::unexpected(errno);
    return {};
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close_fd(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

File::~File() {
    close_fd(fd_);
}

}  // namespace zembrix::platform
