// The user's temporary folder, and files created there that only their owner can reach.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

#include "core/error.hpp"

namespace zembrix::platform {

// TMPDIR when set and not empty, otherwise the system's default temporary folder.
std::filesystem::path temp_dir();

// A file open for writing, readable and writable by its owner only. Closed when dropped.
class PrivateFile {
  public:
    // Opens `path` for writing, creating it or emptying a file of the current user already
    // there. Because the temporary folder may be shared, a symbolic link at `path` is never
    // followed, and anything but a regular file of the current user with one link is refused.
    // Fails with the operating system's error (or a plain text for a refused file).
    static Result<PrivateFile> create(const std::filesystem::path& path);

    PrivateFile(PrivateFile&& other) noexcept;
    PrivateFile& operator=(PrivateFile&& other) noexcept;
    ~PrivateFile();

    // Writes some of `bytes`, returning how many; fails with the operating system's error.
    Result<std::size_t> write(std::span<const std::byte> bytes);

    // Lets the owner, and only the owner, also run the file. Fails with the system's error.
    Result<> make_owner_executable();

    // Closes the file; fails with the system's error when the close reports one.
    Result<> close();

  private:
    explicit PrivateFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace zembrix::platform
