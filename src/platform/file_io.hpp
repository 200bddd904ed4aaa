// Plain file access for the archive operations: whole-file reads, and creating extracted files
// below a folder without ever following a symbolic link planted there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bytes.hpp"

namespace zembrix::platform {

// An operating-system error code (errno) on failure.
template <class T = void>
using OsResult = std::expected<T, int>;

// Which step of a whole-file read failed, with its error code; the code kNotRegularFile when
// `path` is a FIFO, socket, device or anything else but a regular file.
struct ReadFailure {
    enum class Step { Open, Read } step;
    int code;
};
inline constexpr int kNotRegularFile = -1;

// The text of a read failure's code: the operating system's, or "not a regular file".
std::string read_failure_text(int code);

// Reads the whole file at `path` (one open, one read to the end) into `buffer` from `offset`
// on, growing the buffer as it must, and sets the buffer's size to the end of what was read;
// returns the number of bytes read. Anything but a regular file is refused before it is read,
// so a FIFO or a device never blocks or streams forever. A buffer that cannot grow fails the
// read with ENOMEM.
std::expected<std::size_t, ReadFailure> read_file_into(const std::filesystem::path& path,
                                                       GrowableBuffer& buffer, std::size_t offset);

// True when anything is at `path`, following links (a dangling link counts as nothing).
bool exists_following_links(const std::filesystem::path& path);
// True when anything is at `path` itself, a link included (dangling or not).
bool exists_no_follow(const std::filesystem::path& path);

class File;

// An open folder. Children are reached by one plain name each (a name holding "/" or a NUL
// byte, or naming "." or "..", fails with EINVAL), so a path can never be redirected by a
// link that appears below the folder.
class Directory {
  public:
    // Opens the folder at `path`, following links (the caller's own choice of folder).
    static OsResult<Directory> open(const std::filesystem::path& path);

    // Opens the child folder `name`, creating it first when missing (mode 0777 less the umask).
    // Fails with ELOOP when `name` is a symbolic link, ENOTDIR when it is no folder.
    OsResult<Directory> open_or_create_child(std::string_view name) const;

    // Creates the new file `name` for writing (mode 0666 less the umask); EEXIST when anything,
    // a symbolic link included, is already there.
    OsResult<File> create_new_file(std::string_view name) const;

    Directory(Directory&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Directory& operator=(Directory&& other) noexcept;
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    ~Directory();

  private:
    explicit Directory(int fd) : fd_(fd) {}
    int fd_ = -1;
};

class File {
  public:
    // Writes every byte, retrying interrupted writes. A write that accepts nothing fails with
    // the code 0 (no operating-system error to show).
    OsResult<> write_all(std::span<const std::byte> bytes);

    // Sets the last-write time to whole `seconds` since 1970, leaving the access time alone.
    OsResult<> set_modified_seconds(std::int64_t seconds);

    File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

  private:
    friend class Directory;
    explicit File(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace zembrix::platform
