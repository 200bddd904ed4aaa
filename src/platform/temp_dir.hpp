// The current user's own temporary folder, and files created there that only their owner can
// reach.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

#include "core/error.hpp"

namespace zembrix::platform {

// A folder for temporary files that only the current user can write in: TMPDIR when it is
// such a folder (a folder, not a link, owned by the current user, with no write bit for group
// or others), else XDG_RUNTIME_DIR when it is, else the folder "Zembrix" in the user's cache
// folder (XDG_CACHE_HOME, else $HOME/.cache), created with mode 0700 when missing and checked
// the same way. A folder shared with other users, such as /tmp, is never given. Fails with
// "no folder of the current user's own for temporary files", each candidate's refusal as a
// cause.
Result<std::filesystem::path> private_temp_dir();

// A file open for writing, readable and writable by its owner only. Closed when dropped.
class PrivateFile {
  public:
    // Opens `path` for writing, creating it or emptying a file of the current user already
    // there. Should the folder be shared after all, a symbolic link at `path` is never
    // followed, and anything but a regular file of the current user with one link is refused.
    // Fails with the operating system's error (or a plain text for a refused file).
    static Result<PrivateFile> create(const std::filesystem::path& path);

    PrivateFile(PrivateFile&& other) noexcept;
    PrivateFile& operator=(PrivateFile&& other) noexcept;
    ~PrivateFile();

    // Writes every byte of `bytes`, retrying interrupted and partial writes; fails with the
    // operating system's error, or "failed to write whole buffer" for a write that accepts
    // nothing.
    Result<> write_all(std::span<const std::byte> bytes);

    // Lets the owner, and only the owner, also run the file. Fails with the system's error.
    Result<> make_owner_executable();

    // Closes the file; fails with the system's error when the close reports one.
    Result<> close();

  private:
    explicit PrivateFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace zembrix::platform
