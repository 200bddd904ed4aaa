// Pack's walk of its input, and the chain of open folders through which the walked files are
// read, so that nothing swapped for a link since the walk is followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "platform/file_io.hpp"

namespace zembrix::archive {

// What the walk met. Files below a folder input are read through their folders, opened
// again one name at a time from the input down, so that nothing swapped for a link since the
// walk is followed; the input itself is the user's choice and is followed.
struct WalkedFolder {
    std::size_t parent;  // the input's is 0, its own index
    std::string name;
    std::filesystem::path path;  // the input joined with the names down to it
};

// A tree of a million files is held in little more than its names: 16 bytes a file beside them.
struct WalkedFile {
    std::uint64_t name_at;  // in Collection::names
    // Index into Collection::folders; each folder costs far more than a byte, so there are
    // never as many as 2^32.
    std::uint32_t folder;
    std::uint16_t name_size;  // a name holds at most 255 bytes
    bool regular;             // as listed; anything else fails to open without being opened
};

struct Collection {
    // The input is no folder: the one file is the input, read as given.
    bool input_is_file = false;
    std::filesystem::path input;
    std::vector<WalkedFolder> folders;  // the input first
    std::vector<WalkedFile> files;      // in walk order
    std::string names;                  // the files' names one after another

    std::string_view name_of(const WalkedFile& file) const {
        return std::string_view(names).substr(file.name_at, file.name_size);
    }
    // The path as the walk met it: the input joined with the names.
    std::filesystem::path path_of(const WalkedFile& file) const;
};

// Walks `input`: the one file when it is no folder, else every entry below it depth first,
// each folder in the order the file system lists it, descending into a folder as soon as it
// is met; links are neither followed nor kept.
Result<Collection> collect(const std::filesystem::path& input);

// The open folders from the input down to the one whose file is read now. Files come in walk
// order, so each folder is opened about once.
class FolderChain {
  public:
    FolderChain(const std::filesystem::path& input, const std::vector<WalkedFolder>& folders)
        : input_(input), folders_(folders) {}

    // The folder `index` open, or the operating-system error of opening it or one above it
    // (ELOOP for a link in the place of one).
    platform::OsResult<const platform::Directory*> open(std::size_t index);

  private:
    const std::filesystem::path& input_;
    const std::vector<WalkedFolder>& folders_;
    std::vector<std::size_t> indices_;  // of the open folders, the input first
    std::vector<platform::Directory> open_;
    std::vector<std::size_t> wanted_;
};

// The open folder of a file below the input, or why the file cannot be opened there.
std::expected<const platform::Directory*, platform::ReadFailure> folder_of(const WalkedFile& file,
                                                                           FolderChain& folders);

// Opens one collected file for reading.
std::expected<platform::ReadableFile, platform::ReadFailure> open_collected(
    const Collection& walked, const WalkedFile& file, FolderChain& folders);


}  // namespace zembrix::archive
