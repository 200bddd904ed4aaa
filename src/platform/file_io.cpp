// POSIX implementation of the archive operations' file access.
#include "platform/file_io.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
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

// Reads into `room` from `offset` on (the file's position when it is none) until the room is
// full or the end is met; interrupted reads are retried.
OsResult<std::size_t> read_fully(int fd, std::span<std::byte> room,
                                 std::optional<std::uint64_t> offset) {
    std::size_t got = 0;
    while (got < room.size()) {
        const ssize_t n = offset ? ::pread(fd, room.data() + got, room.size() - got,
                                           static_cast<off_t>(*offset + got))
                                 : ::read(fd, room.data() + got, room.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

OsResult<> set_modified(int fd, std::int64_t seconds) {
    struct timespec times[2]{};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = 0;
    if (::futimens(fd, times) != 0) return std::unexpected(errno);
    return {};
}

std::optional<std::int64_t> unix_seconds(const struct timespec& time) {
    // A negative second count with nanoseconds added still lies before 1970.
    if (time.tv_sec < 0) return std::nullopt;
    return static_cast<std::int64_t>(time.tv_sec);
}

// O_NONBLOCK keeps the open from waiting for a FIFO's writer before its type is seen.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Reads the open file `fd` into `room` until its end is met or the room is full; `before`
// bytes of it were read already. A regular file's read that gives fewer bytes than asked has
// met the end where that is the very size the open file reported (`size`): no second read is
// needed to be sure (the system's own files report no size or one larger than what they hold).
struct Filled {
    std::size_t size;
    bool at_end;
};

OsResult<Filled> fill(int fd, std::int64_t size, std::span<std::byte> room, std::size_t before) {
    std::size_t got = 0;
    while (got < room.size()) {
        const ssize_t n = ::read(fd, room.data() + got, room.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) return Filled{got, true};
        const bool short_read = static_cast<std::size_t>(n) < room.size() - got;
        got += static_cast<std::size_t>(n);
        if (short_read && size > 0 && before + got == static_cast<std::size_t>(size))
            return Filled{got, true};
    }
    return Filled{got, false};
}

// Opens the child folder `name` of `parent` with `flags`, never through a link.
OsResult<int> open_child_folder(int parent, std::string_view name, int flags) {
    if (!is_plain_name(name)) return std::unexpected(EINVAL);
    const std::string child(name);
    // O_NOFOLLOW: a link in this place is never entered.
    const int fd = ::openat(parent, child.c_str(), flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        // With O_DIRECTORY a link may fail as "not a directory"; name the link as such.
        struct stat st {};
        if ((code == ENOTDIR || code == ELOOP) &&
            ::fstatat(parent, child.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            return std::unexpected(ELOOP);
        return std::unexpected(code);
    }
    return fd;
}

EntryType entry_type(mode_t mode) {
    if (S_ISREG(mode)) return EntryType::File;
    if (S_ISDIR(mode)) return EntryType::Folder;
    if (S_ISLNK(mode)) return EntryType::Link;
    return EntryType::Other;
}

}  // namespace

std::string file_error_text(int code) {
    if (code == kNotRegularFile) return "not a regular file";
    if (code == kReplacedMeanwhile) return "another file was put in its place before it was named";
    return os_error_text(code);
}

std::string read_failure_text(int code) {
    return file_error_text(code);
}

// Takes `fd` (or its error) from an open for reading and keeps it only when it is a regular
// file; the look at the open file also gives its size and time, so the read needs no stat of
// its own.
std::expected<ReadableFile, ReadFailure> open_readable(int fd) {
    if (fd < 0) return std::unexpected(ReadFailure{ReadFailure::Step::Open, errno});
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close_fd(fd);
        return std::unexpected(ReadFailure{ReadFailure::Step::Open, kNotRegularFile});
    }
    return ReadableFile(fd, st.st_size, unix_seconds(st.st_mtim));
}

std::expected<std::optional<FileRead>, ReadFailure> ReadableFile::read_within(
    std::span<std::byte> room) {
    // A full room leaves the end unseen: such a file is for read_some.
    if (size_ < 0 || static_cast<std::size_t>(size_) >= room.size()) return std::nullopt;
    const auto filled = fill(fd_, size_, room, 0);
    if (!filled) return std::unexpected(ReadFailure{ReadFailure::Step::Read, filled.error()});
    if (filled->at_end) return FileRead{filled->size, modified_unix_seconds_};
    if (::lseek(fd_, 0, SEEK_SET) != 0)
        return std::unexpected(ReadFailure{ReadFailure::Step::Read, errno});
    return std::nullopt;
}

OsResult<std::size_t> ReadableFile::read_some(std::span<std::byte> room) {
    return read_fully(fd_, room, std::nullopt);
}

OsResult<std::size_t> ReadableFile::read_at(std::uint64_t offset, std::span<std::byte> room) const {
    return read_fully(fd_, room, offset);
}

OsResult<std::optional<std::uint64_t>> ReadableFile::next_data(std::uint64_t offset) const {
    const off_t at = ::lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
    if (at >= 0) return static_cast<std::uint64_t>(at);
    if (errno == ENXIO) return std::nullopt;
    if (errno == EINVAL) return std::unexpected(ENOTSUP);
    return std::unexpected(errno);
}

OsResult<std::uint64_t> ReadableFile::current_size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::unexpected(errno);
    return static_cast<std::uint64_t>(st.st_size);
}

OsResult<ReadableFile> open_for_reading(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return ReadableFile(fd, known ? st.st_size : 0,
                        known ? unix_seconds(st.st_mtim) : std::nullopt);
}

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
    if (this != &other) {
        close_fd(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        modified_unix_seconds_ = other.modified_unix_seconds_;
    }
    return *this;
}

ReadableFile::~ReadableFile() {
    close_fd(fd_);
}

// The type is looked at before the open too (opening a socket fails, opening a device can have
// effects of its own).
std::expected<ReadableFile, ReadFailure> open_file(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return std::unexpected(ReadFailure{ReadFailure::Step::Open, kNotRegularFile});
    return open_readable(::open(path.c_str(), kReadFlags));
}

std::expected<std::string, ReadFailure> read_small_file(const std::filesystem::path& path,
                                                        std::size_t limit) {
    auto file = open_file(path);
    if (!file) return std::unexpected(file.error());
    // One byte beyond the limit tells a file that grew past it from one that ends there.
    std::string bytes(limit + 1, '\0');
    const auto read = file->read_within(std::as_writable_bytes(std::span(bytes)));
    if (!read) return std::unexpected(read.error());
    if (!*read) return std::unexpected(ReadFailure{ReadFailure::Step::Read, EFBIG});
    bytes.resize((*read)->size);
    return bytes;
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

OsResult<Directory> Directory::open_child(std::string_view name) const {
    auto fd = open_child_folder(fd_, name, O_PATH);
    if (!fd) return std::unexpected(fd.error());
    return Directory(*fd);
}

OsResult<Directory> Directory::open_parent() const {
    const int fd = ::openat(fd_, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    return Directory(fd);
}

bool Directory::holds(std::string_view name, const Directory& child) const {
    if (!is_plain_name(name)) return false;
    struct stat named {};
    struct stat open {};
    return ::fstatat(fd_, std::string(name).c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(child.fd_, &open) == 0 && S_ISDIR(named.st_mode) &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

OsResult<Directory> Directory::open_or_create_child(std::string_view name, bool* created) const {
    if (!is_plain_name(name)) return std::unexpected(EINVAL);
    const bool made = ::mkdirat(fd_, std::string(name).c_str(), 0777) == 0;
    if (!made && errno != EEXIST) return std::unexpected(errno);
    if (created) *created = made;
    return open_child(name);
}

std::expected<ReadableFile, ReadFailure> Directory::open_file(std::string_view name) const {
    if (!is_plain_name(name)) return std::unexpected(ReadFailure{ReadFailure::Step::Open, EINVAL});
    // O_NOFOLLOW: a file swapped for a link since the listing is not read through it.
    return open_readable(::openat(fd_, std::string(name).c_str(), kReadFlags | O_NOFOLLOW));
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

namespace {

std::atomic<bool> hidden_names_only{false};
std::function<void(detail::NamingStep, int, const std::string&)> naming_hook;

// Whether a file opened without a name can be given one: through /proc/self/fd, which a
// process without /proc mounted lacks.
bool can_link_unnamed() {
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can && !hidden_names_only.load(std::memory_order_relaxed);
}

// The hidden name of a new file until its commit, unique to this process and call; the name
// it is for is cut short so that the whole fits a name's 255 bytes.
std::string hidden_name(std::string_view name) {
    static std::atomic<unsigned> counter{0};
    return "." + std::string(name.substr(0, 200)) + ".part-" + std::to_string(::getpid()) + "-" +
           std::to_string(counter++);
}

}  // namespace

OsResult<NewFile> Directory::create_unnamed_file(std::string_view name) const {
    if (!is_plain_name(name)) return std::unexpected(EINVAL);
    const int folder = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (folder < 0) return std::unexpected(errno);
    if (can_link_unnamed()) {
        const int fd = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd >= 0) return NewFile(folder, fd, std::string(name), {}, {});
        // Only a file system without unnamed files falls back to hidden names.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            const int code = errno;
            close_fd(folder);
            return std::unexpected(code);
        }
    }
    for (int attempt = 0;; ++attempt) {
        std::string hidden = hidden_name(name);
        // Held before it exists, so that no moment is left in which a signal leaves it behind.
        RemovalOnSignal removal = RemovalOnSignal::hold(folder, hidden);
        // O_EXCL: a new file of its own, never one (or a link) that someone put there.
        const int fd = ::openat(folder, hidden.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0)
            return NewFile(folder, fd, std::string(name), std::move(hidden), std::move(removal));
        if (errno != EEXIST || attempt == 100) {
            const int code = errno;
            close_fd(folder);
            return std::unexpected(code);
        }
    }
}

OsResult<> Directory::remove_file(std::string_view name) const {
    if (!is_plain_name(name)) return std::unexpected(EINVAL);
    if (::unlinkat(fd_, std::string(name).c_str(), 0) != 0) return std::unexpected(errno);
    return {};
}

OsResult<> Directory::remove_empty_folder(std::string_view name) const {
    if (!is_plain_name(name)) return std::unexpected(EINVAL);
    if (::unlinkat(fd_, std::string(name).c_str(), AT_REMOVEDIR) != 0)
        return std::unexpected(errno);
    return {};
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

OsResult<> write_all(int fd, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) return std::unexpected(0);
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

OsResult<> File::write_all(std::span<const std::byte> bytes) {
    return platform::write_all(fd_, bytes);
}

OsResult<File> create_or_truncate(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return std::unexpected(errno);
    return File(fd);
}

OsResult<> File::set_modified_seconds(std::int64_t seconds) {
    return set_modified(fd_, seconds);
}

OsResult<FolderListing> FolderListing::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int code = errno;
        close_fd(fd);
        return std::unexpected(code);
    }
    return FolderListing(dir);
}

OsResult<FolderListing> FolderListing::open_child(std::string_view name) const {
    auto fd = open_child_folder(::dirfd(static_cast<DIR*>(dir_)), name, O_RDONLY);
    if (!fd) return std::unexpected(fd.error());
    DIR* dir = ::fdopendir(*fd);
    if (!dir) {
        const int code = errno;
        close_fd(*fd);
        return std::unexpected(code);
    }
    return FolderListing(dir);
}

OsResult<std::optional<ListedEntry>> FolderListing::next() {
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(static_cast<DIR*>(dir_));
        if (!entry) {
            if (errno != 0) return std::unexpected(errno);
            return std::nullopt;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        switch (entry->d_type) {
            case DT_REG:
                return ListedEntry{name, EntryType::File};
            case DT_DIR:
                return ListedEntry{name, EntryType::Folder};
            case DT_LNK:
                return ListedEntry{name, EntryType::Link};
            case DT_UNKNOWN:
                return ListedEntry{name, EntryType::Unknown};
            default:
                return ListedEntry{name, EntryType::Other};
        }
    }
}

OsResult<EntryType> FolderListing::type_of(std::string_view name) const {
    struct stat st {};
    if (::fstatat(::dirfd(static_cast<DIR*>(dir_)), std::string(name).c_str(), &st,
                  AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(errno);
    return entry_type(st.st_mode);
}

FolderListing& FolderListing::operator=(FolderListing&& other) noexcept {
    if (this != &other) {
        if (dir_) ::closedir(static_cast<DIR*>(dir_));
        dir_ = std::exchange(other.dir_, nullptr);
    }
    return *this;
}

FolderListing::~FolderListing() {
    if (dir_) ::closedir(static_cast<DIR*>(dir_));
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

NewFile::NewFile(NewFile&& other) noexcept
    : folder_(std::exchange(other.folder_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)),
      hidden_(std::move(other.hidden_)),
      removal_(std::move(other.removal_)) {
    other.hidden_.clear();
}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    if (this != &other) {
        abandon();
        folder_ = std::exchange(other.folder_, -1);
        fd_ = std::exchange(other.fd_, -1);
        name_ = std::move(other.name_);
        hidden_ = std::move(other.hidden_);
        removal_ = std::move(other.removal_);
        other.hidden_.clear();
    }
    return *this;
}

NewFile::~NewFile() {
    abandon();
}

void NewFile::abandon() noexcept {
    close_fd(std::exchange(fd_, -1));
    if (!hidden_.empty()) ::unlinkat(folder_, hidden_.c_str(), 0);
    hidden_.clear();
    removal_.release();
    close_fd(std::exchange(folder_, -1));
}

OsResult<> NewFile::write_all(std::span<const std::byte> bytes) {
    return platform::write_all(fd_, bytes);
}

OsResult<> NewFile::write_at(std::uint64_t offset, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) return std::unexpected(0);
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

OsResult<> NewFile::set_size(std::uint64_t size) {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return std::unexpected(errno);
    return {};
}

OsResult<> NewFile::set_modified_seconds(std::int64_t seconds) {
    return set_modified(fd_, seconds);
}

namespace {

// Gives the hidden file `hidden` the name `name` in `folder` unless anything is there.
int name_hidden_file(int folder, const std::string& hidden, const std::string& name) {
    if (::renameat2(folder, hidden.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int code = errno;
    if (code != EINVAL && code != ENOSYS && code != EOPNOTSUPP) return code;
    if (::linkat(folder, hidden.c_str(), folder, name.c_str(), 0) == 0) {
        ::unlinkat(folder, hidden.c_str(), 0);
        return 0;
    }
    code = errno;
    if (code != EPERM && code != EOPNOTSUPP) return code;
    // A file system with neither: the name is looked at first, which leaves a moment in which
    // a file made by someone else could be replaced.
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (::renameat(folder, hidden.c_str(), folder, name.c_str()) == 0) return 0;
    return errno;
}

struct FileId {
    dev_t device;
    ino_t inode;
};

OsResult<FileId> id_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(errno);
    return FileId{st.st_dev, st.st_ino};
}

// Whether `name` in `folder` is, a link not followed, the file `id`.
bool names_file(int folder, const std::string& name, FileId id) {
    struct stat st {};
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           st.st_dev == id.device && st.st_ino == id.inode;
}

void at_naming_step(detail::NamingStep step, int folder, const std::string& hidden) {
    if (naming_hook) naming_hook(step, folder, hidden);
}

// Gives the hidden file `hidden` in `folder`, the file `id`, the name `name` (over whatever
// is there when `replacing`); 0 or the error's code. Anyone who may write the folder may
// rename a link or a file of their own onto the hidden name at any moment: the name is taken
// only from this very file, and is found to hold it once taken, else whatever it holds goes.
// Once the name is taken, `hidden` is emptied and `removal` let go.
int take_hidden_name(int folder, std::string& hidden, const std::string& name, FileId id,
                     bool replacing, RemovalOnSignal& removal) {
    at_naming_step(detail::NamingStep::BeforeCheck, folder, hidden);
    if (!names_file(folder, hidden, id)) return kReplacedMeanwhile;
    at_naming_step(detail::NamingStep::BeforeNaming, folder, hidden);
    int code = 0;
    if (replacing) {
        if (::renameat(folder, hidden.c_str(), folder, name.c_str()) != 0) code = errno;
    } else {
        code = name_hidden_file(folder, hidden, name);
    }
    if (code != 0) return code;
    hidden.clear();
    removal.release();
    if (!names_file(folder, name, id)) {
        ::unlinkat(folder, name.c_str(), 0);
        return kReplacedMeanwhile;
    }
    return 0;
}

}  // namespace

namespace detail {

void set_hidden_names_only(bool on) {
    hidden_names_only.store(on, std::memory_order_relaxed);
}

void set_naming_hook(std::function<void(NamingStep, int, const std::string&)> hook) {
    naming_hook = std::move(hook);
}

}  // namespace detail

OsResult<> NewFile::commit() {
    int code = 0;
    if (hidden_.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        if (::linkat(AT_FDCWD, self.c_str(), folder_, name_.c_str(), AT_SYMLINK_FOLLOW) != 0)
            code = errno;
    } else if (auto id = id_of(fd_); !id) {
        code = id.error();
    } else {
        code = take_hidden_name(folder_, hidden_, name_, *id, false, removal_);
    }
    if (code == 0 && ::close(std::exchange(fd_, -1)) != 0) {
        code = errno;
        ::unlinkat(folder_, name_.c_str(), 0);
    }
    abandon();
    if (code != 0) return std::unexpected(code);
    return {};
}

OsResult<> NewFile::commit_replacing() {
    int code = ::fsync(fd_) == 0 ? 0 : errno;
    // An unnamed file cannot be renamed over the name: it is given a hidden one first.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; code == 0 && hidden_.empty(); ++attempt) {
        std::string hidden = hidden_name(name_);
        RemovalOnSignal removal = RemovalOnSignal::hold(folder_, hidden);
        if (::linkat(AT_FDCWD, self.c_str(), folder_, hidden.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            hidden_ = std::move(hidden);
            removal_ = std::move(removal);
        } else if (errno != EEXIST || attempt == 100) {
            code = errno;
        }
    }
    const auto id = id_of(fd_);
    if (code == 0 && !id) code = id.error();
    // A close that fails (it can carry a failed write) leaves the name as it was.
    if (code == 0 && ::close(std::exchange(fd_, -1)) != 0) code = errno;
    if (code == 0) code = take_hidden_name(folder_, hidden_, name_, *id, true, removal_);
    abandon();
    if (code != 0) return std::unexpected(code);
    return {};
}

}  // namespace zembrix::platform
