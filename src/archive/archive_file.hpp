// A new archive file: the 6-byte header, then the frame as the writer makes it, in a file that
// gets its name only once it is whole.
#pragma once

#include <filesystem>
#include <optional>

#include "archive/payload_writer.hpp"
#include "platform/file_io.hpp"

namespace zembrix::archive {

class NewArchiveFile : public FrameSink {
  public:
    // Creates the missing parent folders of `path`, then the file without its name, and writes
    // the header. Every error of the file, here and below, has the context "failed to write
    // <path>".
    static Result<std::unique_ptr<NewArchiveFile>> create(const std::filesystem::path& path);

    Result<> append(std::span<const std::byte> bytes) override;
    Result<> patch(std::uint64_t offset, std::span<const std::byte> bytes) override;

    // Gives the whole archive its name; RefuseOverwrite when anything, a dangling link
    // included, is there. Dropped without it, the archive leaves nothing behind.
    Result<> commit();

  private:
    NewArchiveFile(std::filesystem::path path, platform::NewFile file)
        : path_(std::move(path)), file_(std::move(file)) {}
    std::filesystem::path path_;
    std::optional<platform::NewFile> file_;
};

// A write's error code as the error value: the system's (platform::file_error_text), or
// "failed to write whole buffer" for a write that took nothing.
Error write_error(int code);

}  // namespace zembrix::archive
