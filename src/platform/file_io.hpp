// Plain file access for the archive operations: whole-file reads, listing folders, and reaching
// files below a folder (to read or to create them) without ever following a symbolic link
// planted there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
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
// `path` is a FIFO, socket, device or anything else but a regular file. Memory (code ENOMEM):
// the buffer could not grow to the size the file had when it was opened.
struct ReadFailure {
    enum class Step { Open, Read, Memory } step;
    int code;
};
inline constexpr int kNotRegularFile = -1;

// The text of a read failure's code: the operating system's, or "not a regular file".
std::string read_failure_text(int code);

// What a whole-file read gives: the number of bytes read, and the last-write time of the open
// file in whole seconds since 1970 (rounded down), absent when it lies before 1970.
struct FileRead {
    std::size_t size;
    std::optional<std::int64_t> modified_unix_seconds;
};

// Reads the whole file at `path` (one open, one read to the end) into `buffer` from `offset`
// on, growing the buffer as it must, and sets the buffer's size to the end of what was read.
// Anything but a regular file is refused before it is read, so a FIFO or a device never blocks
// or streams forever. A buffer that cannot grow any further while the file is read fails the
// read with ENOMEM.
std::expected<FileRead, ReadFailure> read_file_into(const std::filesystem::path& path,
                                                    GrowableBuffer& buffer, std::size_t offset);

// Reads the whole file at `path` when it is a regular file of at most `limit` bytes: the open
// never waits (a FIFO does not block it) and anything but a regular file is refused unread,
// with kNotRegularFile; a larger file fails with EFBIG once `limit` + 1 bytes are seen.
std::expected<std::string, ReadFailure> read_small_file(const std::filesystem::path& path,
                                                        std::size_t limit);

// True when anything is at `path`, following links (a dangling link counts as nothing).
bool exists_following_links(const std::filesystem::path& path);
// True when anything is at `path` itself, a link included (dangling or not).
bool exists_no_follow(const std::filesystem::path& path);

class File;

// A regular file open for reading, with what the one look at it after its open told.
class ReadableFile {
  public:
    // Reads the file to its end into `buffer` from `offset` on, as read_file_into does, and
    // closes it.
    std::expected<FileRead, ReadFailure> read_into(GrowableBuffer& buffer, std::size_t offset) &&;

    // Reads the whole file into `room` when it fits there. Nothing when the open file reports
    // at least room.size() bytes or grows to fill the room while it is read: the file then
    // stays open, at its start again, for read_into.
    std::expected<std::optional<FileRead>, ReadFailure> read_within(std::span<std::byte> room);

    // Its last-write time as the open file reported it, as in FileRead.
    std::optional<std::int64_t> modified_unix_seconds() const { return modified_unix_seconds_; }

    ReadableFile(ReadableFile&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)),
          size_(other.size_),
          modified_unix_seconds_(other.modified_unix_seconds_) {}
    ReadableFile& operator=(ReadableFile&& other) noexcept;
    ReadableFile(const ReadableFile&) = delete;
    ReadableFile& operator=(const ReadableFile&) = delete;
    ~ReadableFile();

  private:
    friend std::expected<ReadableFile, ReadFailure> open_readable(int fd);
    ReadableFile(int fd, std::int64_t size, std::optional<std::int64_t> modified_unix_seconds)
        : fd_(fd), size_(size), modified_unix_seconds_(modified_unix_seconds) {}
    int fd_ = -1;
    std::int64_t size_ = 0;  // as reported at the open: only a hint
    std::optional<std::int64_t> modified_unix_seconds_;
};

// An open folder. Children are reached by one plain name each (a name holding "/" or a NUL
// byte, or naming "." or "..", fails with EINVAL), so a path can never be redirected by a
// link that appears below the folder.
class Directory {
  public:
    // Opens the folder at `path`, following links (the caller's own choice of folder).
    static OsResult<Directory> open(const std::filesystem::path& path);

    // Opens the child folder `name`. Fails with ELOOP when `name` is a symbolic link, ENOTDIR
    // when it is no folder.
    OsResult<Directory> open_child(std::string_view name) const;

    // Opens the child folder `name`, creating it first when missing (mode 0777 less the umask);
    // `created`, when given, tells whether this call created it. Fails with ELOOP when `name`
    // is a symbolic link, ENOTDIR when it is no folder.
    OsResult<Directory> open_or_create_child(std::string_view name, bool* created = nullptr) const;

    // Opens the file `name` for reading, its type looked at only once it is open (the caller
    // knows it from the folder's listing): a symbolic link in its place fails the open with
    // ELOOP, anything but a regular file with kNotRegularFile.
    std::expected<ReadableFile, ReadFailure> open_file(std::string_view name) const;

    // Reads the file `name` whole, opened as open_file does, as read_file_into does.
    std::expected<FileRead, ReadFailure> read_file_into(std::string_view name,
                                                        GrowableBuffer& buffer,
                                                        std::size_t offset) const;

    // Creates the new file `name` for writing (mode 0666 less the umask); EEXIST when anything,
    // a symbolic link included, is already there.
    OsResult<File> create_new_file(std::string_view name) const;

    // Removes the file (or link) `name`, and the empty folder `name`.
    OsResult<> remove_file(std::string_view name) const;
    OsResult<> remove_empty_folder(std::string_view name) const;

    Directory(Directory&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Directory& operator=(Directory&& other) noexcept;
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    ~Directory();

  private:
    explicit Directory(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// What a folder's listing says an entry is; Unknown where the file system does not say.
enum class EntryType { File, Folder, Link, Other, Unknown };

struct ListedEntry {
    std::string_view name;  // valid until the next entry is asked for
    EntryType type;
};

// A folder open for listing, entry by entry in the order the file system gives them.
class FolderListing {
  public:
    // Opens the folder at `path` for listing, following links.
    static OsResult<FolderListing> open(const std::filesystem::path& path);
    // Opens the child folder `name` for listing; ELOOP when it is a symbolic link.
    OsResult<FolderListing> open_child(std::string_view name) const;

    // The next entry ("." and ".." left out), nothing at the end of the listing.
    OsResult<std::optional<ListedEntry>> next();
    // The type of the entry `name` from its own information, a link not followed: for the
    // entries whose type the listing does not give.
    OsResult<EntryType> type_of(std::string_view name) const;

    FolderListing(FolderListing&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}
    FolderListing& operator=(FolderListing&& other) noexcept;
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;
    ~FolderListing();

  private:
    explicit FolderListing(void* dir) : dir_(dir) {}
    void* dir_ = nullptr;  // the DIR stream, kept out of this header
};

class File {
  public:
    // Writes every byte, retrying interrupted writes. A write that accepts nothing fails with
    // the code 0 (no operating-system error to show).
    OsResult<> write_all(std::span<const std::byte> bytes);

    // Sets the last-write time to whole `seconds` since 1970, leaving the access time alone.
    OsResult<> set_modified_seconds(std::int64_t seconds);

    // Flushes what was written to the disk.
    OsResult<> sync();
    // Closes the file, with the error the close reports.
    OsResult<> close() &&;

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
