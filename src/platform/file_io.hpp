// Plain file access for the whole program: reads in pieces, listing folders, reaching files
// below a folder (to read or to create them) without ever following a symbolic link planted
// there, and new files that get their names only once whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bytes.hpp"
#include "platform/signal_cleanup.hpp"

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
// The code of a new file's naming that found another file in its place: whatever was put at
// its hidden name, or at its name as it took it, is not given the name.
inline constexpr int kReplacedMeanwhile = -2;

// The text of a code of this module: the operating system's, or "not a regular file", or the
// text of kReplacedMeanwhile.
std::string file_error_text(int code);
// The text of a read failure's code (file_error_text).
std::string read_failure_text(int code);

// What a whole-file read gives: the number of bytes read, and the last-write time of the open
// file in whole seconds since 1970 (rounded down), absent when it lies before 1970.
struct FileRead {
    std::size_t size;
    std::optional<std::int64_t> modified_unix_seconds;
};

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
class NewFile;

// A regular file open for reading, with what the one look at it after its open told.
class ReadableFile {
  public:
    // Reads the whole file into `room` when it fits there. Nothing when the open file reports
    // at least room.size() bytes or grows to fill the room while it is read: the file then
    // stays open, at its start again, for read_some.
    std::expected<std::optional<FileRead>, ReadFailure> read_within(std::span<std::byte> room);

    // Reads from where the last read ended up to room.size() bytes, fewer only at the end of
    // the file (none there).
    OsResult<std::size_t> read_some(std::span<std::byte> room);
    // Reads up to room.size() bytes from `offset` on, fewer only at the end of the file; the
    // position of read_some stays where it is.
    OsResult<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> room) const;
    // Where the next bytes that are not a hole begin at or after `offset` (a sparse file's
    // holes read as zeros without costing a read): nothing when only a hole or the end
    // follows, ENOTSUP where the file system does not tell.
    OsResult<std::optional<std::uint64_t>> next_data(std::uint64_t offset) const;
    // Its size now.
    OsResult<std::uint64_t> current_size() const;

    // Its last-write time as the open file reported it, as in FileRead.
    std::optional<std::int64_t> modified_unix_seconds() const { return modified_unix_seconds_; }
    // Its size as the open file reported it: only a hint, the file may change.
    std::int64_t size_hint() const { return size_; }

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
    friend OsResult<ReadableFile> open_for_reading(const std::filesystem::path& path);
    friend std::expected<ReadableFile, ReadFailure> open_file(const std::filesystem::path& path);
    ReadableFile(int fd, std::int64_t size, std::optional<std::int64_t> modified_unix_seconds)
        : fd_(fd), size_(size), modified_unix_seconds_(modified_unix_seconds) {}
    int fd_ = -1;
    std::int64_t size_ = 0;  // as reported at the open: only a hint
    std::optional<std::int64_t> modified_unix_seconds_;
};

// Opens the file at `path` for reading when it is a regular file: anything else is refused
// unread, with kNotRegularFile, so that a FIFO or a device never blocks or streams forever.
// The type is looked at before the open and again once it is open.
std::expected<ReadableFile, ReadFailure> open_file(const std::filesystem::path& path);

// Opens the file at `path` for reading in pieces, whatever it is (the caller's own choice of
// file, such as an archive named by the user), and tells the system it is read from start to
// end.
OsResult<ReadableFile> open_for_reading(const std::filesystem::path& path);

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

    // Opens the folder's parent (its ".."), for climbing back up a chain reached from above;
    // what it is must be held against the chain (holds).
    OsResult<Directory> open_parent() const;
    // Whether the entry `name` of this folder is, a link not followed, the very folder `child`.
    bool holds(std::string_view name, const Directory& child) const;

    // Opens the child folder `name`, creating it first when missing (mode 0777 less the umask);
    // `created`, when given, tells whether this call created it. Fails with ELOOP when `name`
    // is a symbolic link, ENOTDIR when it is no folder.
    OsResult<Directory> open_or_create_child(std::string_view name, bool* created = nullptr) const;

    // Opens the file `name` for reading, its type looked at only once it is open (the caller
    // knows it from the folder's listing): a symbolic link in its place fails the open with
    // ELOOP, anything but a regular file with kNotRegularFile.
    std::expected<ReadableFile, ReadFailure> open_file(std::string_view name) const;

    // Creates the new file `name` for writing (mode 0666 less the umask); EEXIST when anything,
    // a symbolic link included, is already there.
    OsResult<File> create_new_file(std::string_view name) const;

    // Creates a file for writing (mode 0666 less the umask) that gets the name `name` only once
    // it is whole, at NewFile::commit: until then it has no name at all where the file system
    // allows, else a hidden one beside `name` (created anew, never through a link), which
    // SIGINT and SIGTERM remove (RemovalOnSignal).
    OsResult<NewFile> create_unnamed_file(std::string_view name) const;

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

    File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

  private:
    friend class Directory;
    friend OsResult<File> create_or_truncate(const std::filesystem::path& path);
    explicit File(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Writes every byte to the open descriptor `fd`, which stays the caller's (a standard stream
// or a File's own), retrying interrupted writes and continuing short ones. A write that
// accepts nothing fails with the code 0 (no operating-system error to show).
OsResult<> write_all(int fd, std::span<const std::byte> bytes);

// Opens the file at `path` for writing, created (mode 0666 less the umask) or emptied.
OsResult<File> create_or_truncate(const std::filesystem::path& path);

// A new file whose bytes are written before it has its name, so that neither a failed write
// nor a process ended meanwhile leaves a part of it where a reader, or the next writer to that
// name, meets it. Dropped without commit, it leaves nothing behind.
class NewFile {
  public:
    // Writes every byte at the end of what was written, as File::write_all does.
    OsResult<> write_all(std::span<const std::byte> bytes);
    // Writes every byte at `offset`, leaving the end where it is.
    OsResult<> write_at(std::uint64_t offset, std::span<const std::byte> bytes);
    // Sets its size: bytes beyond the end written so far read as zeros.
    OsResult<> set_size(std::uint64_t size);
    // Sets the last-write time as File::set_modified_seconds does.
    OsResult<> set_modified_seconds(std::int64_t seconds);

    // Gives the file its name unless anything, a dangling link included, is there already
    // (EEXIST), and closes it; a failed close (which can carry a failed write) removes the
    // name again and fails with its error. A file with a hidden name is named only when that
    // name is still this very file, and is this file under its name once named: otherwise
    // nothing stays under the name and the commit fails with kReplacedMeanwhile. Once called,
    // the file is done with either way.
    OsResult<> commit();
    // Gives the file its name in place of whatever is there, flushed to the disk first, and
    // closes it: a file or a link at the name (not what it points to), a FIFO or a device is
    // replaced without being opened, a folder fails the rename. It takes the name through a
    // hidden one, held to this very file as commit does (kReplacedMeanwhile, and then nothing
    // is under the name). Failed otherwise, it leaves the name as it was and nothing behind.
    // Once called, the file is done with either way.
    OsResult<> commit_replacing();

    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile();

  private:
    friend class Directory;
    NewFile(int folder, int fd, std::string name, std::string hidden, RemovalOnSignal removal)
        : folder_(folder),
          fd_(fd),
          name_(std::move(name)),
          hidden_(std::move(hidden)),
          removal_(std::move(removal)) {}
    void abandon() noexcept;

    int folder_ = -1;  // its own descriptor of the folder
    int fd_ = -1;
    std::string name_;
    std::string hidden_;       // the hidden name it has until its commit, empty when it has none
    RemovalOnSignal removal_;  // of the hidden name
};

namespace detail {

// For tests: new files get hidden names even where they could have none, as on a file system
// without unnamed files or with /proc not mounted.
void set_hidden_names_only(bool on);

// For tests: where a hidden file's naming is. BeforeCheck: the file has its hidden name and
// nothing was looked at yet; BeforeNaming: the hidden name was found to be the file, and the
// file is about to take its name.
enum class NamingStep { BeforeCheck, BeforeNaming };
// For tests: `hook` is called at each step of every hidden file's naming with the folder's
// descriptor and the hidden name, so a test can put something else there at that very moment.
// An empty hook, the default, is none.
void set_naming_hook(std::function<void(NamingStep, int folder, const std::string& hidden)> hook);

}  // namespace detail

}  // namespace zembrix::platform
