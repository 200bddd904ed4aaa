// Pack's walk: one call per folder listed, the types taken from the listing where the file
// system gives them; and the open folders the walked files are read through.
#include "archive/walk.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/display_path.hpp"

namespace zembrix::archive {
namespace fs = std::filesystem;
namespace {

Error walk_error(const fs::path& path, int code) {
    // A listing that could not get its buffer is short of memory like any other allocation.
    if (code == ENOMEM) return out_of_memory();
    return Error("IO error for operation on " + display_path(path) + ": " + os_error_text(code),
                 {os_error_text(code)});
}

// Depth first, each folder in the order the file system lists it, descending into a folder as
// soon as it is met; links are neither followed nor kept. The types come with the listing
// where the file system gives them: no call each.
Result<> walk_folder(platform::FolderListing& listing, const fs::path& folder, std::size_t index,
                     Collection& walked) {
    using platform::EntryType;
    for (;;) {
        auto next = listing.next();
        if (!next) return fail(walk_error(folder, next.error()));
        if (!*next) return {};
        const std::string_view name = (*next)->name;
        EntryType type = (*next)->type;
        if (type == EntryType::Unknown) {
            auto looked_up = listing.type_of(name);
            if (!looked_up) return fail(walk_error(folder / name, looked_up.error()));
            type = *looked_up;
        }
        if (type == EntryType::Link) continue;
        if (type == EntryType::Folder) {
            fs::path path = folder / name;
            auto child = listing.open_child(name);
            if (!child) return fail(walk_error(path, child.error()));
            walked.folders.push_back(WalkedFolder{index, std::string(name), path});
            if (auto done = walk_folder(*child, path, walked.folders.size() - 1, walked); !done)
                return done;
            continue;
        }
        walked.files.push_back(WalkedFile{walked.names.size(), static_cast<std::uint32_t>(index),
                                          static_cast<std::uint16_t>(name.size()),
                                          type == EntryType::File});
        walked.names.append(name);
    }
}

}  // namespace

Result<Collection> collect(const fs::path& input) {
    Collection walked;
    walked.input = input;
    std::error_code ec;
    const fs::file_status status = fs::status(input, ec);
    if (!fs::is_directory(status)) {
        // A root that is no folder is visited as an entry of its own.
        if (ec) return fail(walk_error(input, ec.value()));
        walked.input_is_file = true;
        walked.files.push_back(WalkedFile{0, 0, 0, fs::is_regular_file(status)});
        return walked;
    }
    auto listing = platform::FolderListing::open(input);
    if (!listing) return fail(walk_error(input, listing.error()));
    walked.folders.push_back(WalkedFolder{0, {}, input});
    if (auto done = walk_folder(*listing, input, 0, walked); !done)
        return std::unexpected(std::move(done.error()));
    // What the lists grew by beyond their end is given back.
    walked.files.shrink_to_fit();
    walked.names.shrink_to_fit();
    return walked;
}

fs::path Collection::path_of(const WalkedFile& file) const {
    if (input_is_file) return input;
    return folders[file.folder].path / name_of(file);
}

platform::OsResult<const platform::Directory*> FolderChain::open(std::size_t index) {
    if (!indices_.empty() && indices_.back() == index) return &open_.back();
    wanted_.clear();
    for (std::size_t at = index; at != 0; at = folders_[at].parent) wanted_.push_back(at);
    wanted_.push_back(0);
    std::reverse(wanted_.begin(), wanted_.end());
    std::size_t kept = 0;
    while (kept < indices_.size() && kept < wanted_.size() && indices_[kept] == wanted_[kept])
        ++kept;
    indices_.resize(kept);
    open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(kept), open_.end());
    for (; kept < wanted_.size(); ++kept) {
        auto folder = kept == 0 ? platform::Directory::open(input_)
                                : open_.back().open_child(folders_[wanted_[kept]].name);
        if (!folder) return std::unexpected(folder.error());
        open_.push_back(std::move(*folder));
        indices_.push_back(wanted_[kept]);
    }
    return &open_.back();
}

std::expected<const platform::Directory*, platform::ReadFailure> folder_of(const WalkedFile& file,
                                                                           FolderChain& folders) {
    using platform::ReadFailure;
    if (!file.regular)
        return std::unexpected(ReadFailure{ReadFailure::Step::Open, platform::kNotRegularFile});
    auto folder = folders.open(file.folder);
    if (!folder) return std::unexpected(ReadFailure{ReadFailure::Step::Open, folder.error()});
    return *folder;
}

std::expected<platform::ReadableFile, platform::ReadFailure> open_collected(
    const Collection& walked, const WalkedFile& file, FolderChain& folders) {
    if (walked.input_is_file) return platform::open_file(walked.input);
    auto folder = folder_of(file, folders);
    if (!folder) return std::unexpected(folder.error());
    return (*folder)->open_file(walked.name_of(file));
}

}  // namespace zembrix::archive
