// The new archive file, through the platform's file that is named once whole.
#include "archive/archive_file.hpp"

#include <cerrno>
#include <system_error>

#include "archive/archive_error.hpp"
#include "archive/layout.hpp"
#include "core/display_path.hpp"

namespace zembrix::archive {

// A code of 0 stands for a write that took nothing; any other goes to the platform's text for it.
Error write_error(int code) {
    if (code == 0) return Error("failed to write whole buffer");
    return Error(platform::file_error_text(code));
}

namespace {

// Every failure of the new archive names it.
std::unexpected<Error> failed(const std::filesystem::path& path, Error error) {
    // Every failure gets the context "failed to write <path>", with the path in display form.
    return fail(std::move(error).context("failed to write " + display_path(path)));
}

}  // namespace

Result<std::unique_ptr<NewArchiveFile>> NewArchiveFile::create(const std::filesystem::path& path) {
    // A bare file name is created in the current folder.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return failed(path, os_error(ec));
    }
    auto dir = platform::Directory::open(folder);
    if (!dir) return failed(path, os_error(dir.error()));
    // The file has no name in the folder until `commit`.
    auto file = dir->create_unnamed_file(path.filename().native());
    if (!file) return failed(path, os_error(file.error()));
    // Made with `new` because the constructor is private.
    std::unique_ptr<NewArchiveFile> archive(new NewArchiveFile(path, std::move(*file)));
    // The magic, then the container version low byte first, at bytes 4 and 5.
    std::array<std::byte, layout::kFileHeaderSize> header{};
    std::copy(layout::kMagic.begin(), layout::kMagic.end(), header.begin());
    header[4] = static_cast<std::byte>(layout::kContainerVersion & 0xFF);
    header[5] = static_cast<std::byte>(layout::kContainerVersion >> 8);
    if (auto r = archive->file_->write_all(header); !r) return failed(path, write_error(r.error()));
    return archive;
}

Result<> NewArchiveFile::append(std::span<const std::byte> bytes) {
    if (auto r = file_->write_all(bytes); !r) return failed(path_, write_error(r.error()));
    return {};
}

Result<> NewArchiveFile::patch(std::uint64_t offset, std::span<const std::byte> bytes) {
    // Offsets count from the frame's start: a patch at 0 writes just past the header.
    if (auto r = file_->write_at(layout::kFileHeaderSize + offset, bytes); !r)
        return failed(path_, write_error(r.error()));
    return {};
}

Result<> NewArchiveFile::commit() {
    auto committed = file_->commit();
    // The file is dropped whether or not it took its name.
    file_.reset();
    if (committed) return {};
    // A name already taken becomes RefuseOverwrite, without the "failed to write" context.
    if (committed.error() == EEXIST) return fail(to_error(RefuseOverwrite{path_}));
    return failed(path_, write_error(committed.error()));
}

}  // namespace zembrix::archive
