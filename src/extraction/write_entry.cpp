// One entry below the destination: its folders and unnamed file as its data begins, its data
// written and hashed as it comes, then its checks in order (digest, path, nothing at its
// target) and its name; and removing what entries did, folder by folder from the destination
// down, never through a link.
#include "extraction/write_entry.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "archive/archive_error.hpp"
#include "core/display_path.hpp"
#include "extraction/unpack.hpp"

namespace zembrix::extraction {
namespace fs = std::filesystem;

namespace {

// Climbs from the shallowest open folder of `open` up to the level `shared` (1: the folder
// just below the destination), each parent held against the folder below; false, with no
// folder open, where one is not the parent of the next.
bool climb(OpenFolders& open, std::size_t shared) {
    const std::size_t top = open.names.size() - open.folders.size() + 1;
    platform::Directory at = std::move(open.folders.front());
    open.folders.clear();
    for (std::size_t level = top; level > shared; --level) {
        auto parent = at.open_parent();
        if (!parent || !parent->holds(open.names[level - 1], at)) return false;
        at = std::move(*parent);
    }
    open.folders.push_back(std::move(at));
    return true;
}

}  // namespace

platform::OsResult<const platform::Directory*> open_folder(
    const platform::Directory& destination_dir, OpenFolders& open,
    std::span<const std::string_view> names, std::vector<std::size_t>* created) {
    std::size_t shared = 0;
    while (shared < names.size() && shared < open.names.size() &&
           open.names[shared] == names[shared])
        ++shared;
    // Level L is the folder of the first L names; the open folders are the deepest levels.
    const std::size_t depth = open.names.size();
    const std::size_t top = depth - open.folders.size() + 1;
    if (shared >= top) {
        open.folders.erase(open.folders.end() - static_cast<std::ptrdiff_t>(depth - shared),
                           open.folders.end());
    } else if (shared == 0 || open.folders.empty() || top - shared > shared ||
               !climb(open, shared)) {
        open.folders.clear();
    }
    // From the deepest open folder, or from the destination when none is.
    std::size_t level = open.folders.empty() ? 0 : shared;
    open.names.resize(level);
    for (; level < names.size(); ++level) {
        const platform::Directory& parent =
            open.folders.empty() ? destination_dir : open.folders.back();
        bool made = false;
        auto child = created ? parent.open_or_create_child(names[level], &made)
                             : parent.open_child(names[level]);
        if (made) created->push_back(level);
        if (!child) return std::unexpected(child.error());
        open.names.emplace_back(names[level]);
        open.folders.push_back(std::move(*child));
        if (open.folders.size() > kKeptFolders) open.folders.pop_front();
    }
    return names.empty() ? &destination_dir : &open.folders.back();
}

void WrittenLog::add(Record record) {
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(record));
}

void EntryWriter::start(const archive::EntryHeader& header) {
    header_ = &header;
    hasher_.start();
    effects_ = EntryEffects{};
    written_ = zeros_ = 0;
    target_taken_ = failed_unwritten_ = false;
    folder_error_ = file_error_ = 0;
    write_error_.reset();
    file_.reset();
    names_ = detail::entry_names(header.metadata.relative_path);
    if (!names_) return;
    const std::vector<std::string_view>& names = *names_;
    std::size_t path_length = names.size() - 1;
    for (const std::string_view name : names) {
        path_length += name.size();
        if (name.size() > kLongestName) folder_error_ = ENAMETOOLONG;
    }
    if (path_length > kLongestEntryPath) folder_error_ = ENAMETOOLONG;
    if (folder_error_ != 0) {
        // The target is only named: as much of it as its display form shows is enough.
        std::string shown = destination_.native();
        for (std::size_t i = 0; i < names.size() && shown.size() <= kLongestShownName; ++i) {
            if (!shown.empty() && shown.back() != '/') shown += '/';
            shown += names[i].substr(0, kLongestShownName + 1);
        }
        target_ = std::move(shown);
        return;
    }
    target_ = destination_;
    for (const std::string_view name : names) target_ /= name;
    // Looking at the target itself also finds what a followed link would reach, and counts a
    // dangling link as something there: writing would go through it.
    if (platform::exists_no_follow(target_)) {
        target_taken_ = true;
        return;
    }
    auto folder = open_folder(destination_dir_, open_, std::span(names).first(names.size() - 1),
                              &effects_.created_folders);
    if (!folder) {
        folder_error_ = folder.error();
        // Where the opening stopped: a link in the way names the folder it stopped at.
        link_ = destination_;
        for (std::size_t i = 0; i <= open_.names.size() && i < names.size(); ++i) link_ /= names[i];
        return;
    }
    effects_.reached_folders = true;
    auto file = (*folder)->create_unnamed_file(names.back());
    if (!file) {
        file_error_ = file.error();
        return;
    }
    file_.emplace(std::move(*file));
}

namespace {

// Runs of zero bytes at least this long are left as holes rather than written: a file of
// zeros (a disk image, or a bomb that is refused once its digest is known) costs no disk.
constexpr std::size_t kHole = 64 * 1024;
constexpr std::size_t kPage = 4096;
constexpr std::byte kZeros[kHole]{};

}  // namespace

void EntryWriter::write_at_end(std::span<const std::byte> bytes) {
    if (bytes.empty() || write_error_) return;
    if (auto written = file_->write_at(written_, bytes); !written) write_error_ = written.error();
    written_ += bytes.size();
}

// The zero bytes waiting after what was written: a hole when they are many, else written.
void EntryWriter::write_zeros() {
    if (zeros_ >= kHole) {
        written_ += zeros_;
    } else {
        write_at_end(std::span(kZeros, static_cast<std::size_t>(zeros_)));
    }
    zeros_ = 0;
}

void EntryWriter::data(std::span<const std::byte> bytes) {
    hasher_.update(bytes);
    if (!file_ || write_error_) return;
    // Page by page: pages of zeros join the run of zeros, the others are written together.
    std::size_t written_from = 0;
    for (std::size_t at = 0; at < bytes.size(); at += kPage) {
        const std::size_t size = std::min(kPage, bytes.size() - at);
        if (std::memcmp(bytes.data() + at, kZeros, size) == 0) {
            write_at_end(bytes.subspan(written_from, at - written_from));
            zeros_ += size;
            written_from = at + size;
        } else if (zeros_ > 0) {
            write_at_end(bytes.subspan(written_from, at - written_from));
            write_zeros();
            written_from = at;
        }
    }
    write_at_end(bytes.subspan(written_from));
}

namespace {

// A code of the platform's file access under `context`; 0 is a write that took nothing.
Error file_error(const std::string& context, int code) {
    if (code == 0) return Error("failed to write whole buffer").context(context);
    return Error(platform::file_error_text(code)).context(context);
}

}  // namespace

Result<std::string> EntryWriter::conclude() {
    const std::string& relative_path = header_->metadata.relative_path;
    const auto unwritten = [&](Error error) {
        failed_unwritten_ = true;
        return fail(std::move(error));
    };
    if (hasher_.finish() != header_->metadata.sha256)
        return unwritten(archive::to_error(archive::HashMismatch{relative_path}));
    if (!names_) return unwritten(names_.error());
    if (target_taken_) return unwritten(archive::to_error(archive::RefuseOverwrite{target_}));
    if (folder_error_ == ELOOP) {
        // The archive's path is fine: the cause names the link in the way, the folder at
        // which the opening stopped.
        return unwritten(Error(archive::to_error(archive::PathTraversal{relative_path}).message(),
                               {display_path(link_) + " is a symbolic link inside the destination, "
                                                      "which unpack does not follow"}));
    }
    const std::string context = "failed to write " + display_path(target_);
    // Nothing was written: the folders made on the way go again.
    if (folder_error_ != 0) return unwritten(os_error_with_context(context, folder_error_));
    // Zeros at the end are the file's size beyond its last bytes.
    if (file_ && zeros_ > 0 && !write_error_) {
        if (auto sized = file_->set_size(written_ + zeros_); !sized) write_error_ = sized.error();
        zeros_ = 0;
    }
    if (file_error_ == EEXIST) return fail(archive::to_error(archive::RefuseOverwrite{target_}));
    if (file_error_ != 0) return fail(file_error(context, file_error_));
    if (write_error_) return fail(file_error(context, *write_error_));
    // A time that cannot be restored leaves the file as written.
    if (header_->metadata.modified_unix_seconds)
        (void)file_->set_modified_seconds(*header_->metadata.modified_unix_seconds);
    auto committed = file_->commit();
    file_.reset();
    if (!committed) {
        if (committed.error() == EEXIST)
            return fail(archive::to_error(archive::RefuseOverwrite{target_}));
        return fail(file_error(context, committed.error()));
    }
    effects_.created_file = true;
    return display_path(target_);
}

void EntryWriter::record() {
    if (effects_.created_folders.empty() && !effects_.created_file && !failed_unwritten_) return;
    log_.add(WrittenLog::Record{header_->index, header_->metadata.relative_path, effects_,
                                failed_unwritten_});
}

Result<std::string> EntryWriter::finish() {
    auto outcome = conclude();
    file_.reset();
    record();
    return outcome;
}

void EntryWriter::abandon() noexcept {
    file_.reset();
    try {
        if (header_) record();
    } catch (const std::bad_alloc&) {
        // Short of memory, the folders it made stay.
    }
}

void remove_written(const platform::Directory& destination_dir,
                    std::span<const WrittenEntry> written, std::span<const std::string_view> kept) {
    OpenFolders open;
    // Each created folder by its names from the destination down.
    std::vector<std::span<const std::string_view>> folders;
    for (const WrittenEntry& entry : written) {
        const std::span<const std::string_view> names = entry.names;
        if (entry.effects->created_file) {
            if (auto parent = open_folder(destination_dir, open, names.first(names.size() - 1)))
                (void)(*parent)->remove_file(names.back());
        }
        for (const std::size_t depth : entry.effects->created_folders)
            folders.push_back(names.first(depth + 1));
    }
    // Names in reverse order: a folder comes after everything below it, so it is empty once
    // what it held is gone, and each chain is taken whole, one level up at a time.
    std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
        return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
    });
    for (const std::span<const std::string_view> folder : folders) {
        const bool above_kept =
            folder.size() < kept.size() && std::equal(folder.begin(), folder.end(), kept.begin());
        if (above_kept) continue;
        if (auto parent = open_folder(destination_dir, open, folder.first(folder.size() - 1)))
            (void)(*parent)->remove_empty_folder(folder.back());
    }
}

}  // namespace zembrix::extraction
