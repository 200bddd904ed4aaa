// One entry below the destination: its checks in order (digest, path, nothing at its target),
// its parent folders, its file, data and time; and removing what entries did, folder by folder
// from the destination down, never through a link.
#include "extraction/write_entry.hpp"

#include <algorithm>
#include <cerrno>

#include "archive/archive_error.hpp"
#include "archive/digest.hpp"
#include "core/display_path.hpp"

namespace zembrix::extraction {
namespace fs = std::filesystem;
namespace {

// The folder `names` (from the destination down) opened through `open`, which keeps the
// folders it opened for the next call; ELOOP for a link in the place of one. With `creating`,
// missing folders are created and recorded there.
platform::OsResult<const platform::Directory*> open_folder(
    const platform::Directory& destination_dir, OpenFolders& open,
    std::span<const std::string_view> names, EntryEffects* creating = nullptr) {
    std::size_t shared = 0;
    while (shared < names.size() && shared < open.names.size() &&
           open.names[shared] == names[shared])
        ++shared;
    open.names.resize(shared);
    open.folders.erase(open.folders.begin() + static_cast<std::ptrdiff_t>(shared),
                       open.folders.end());
    for (std::size_t k = shared; k < names.size(); ++k) {
        const platform::Directory& parent = k == 0 ? destination_dir : open.folders.back();
        bool created = false;
        auto child = creating ? parent.open_or_create_child(names[k], &created)
                              : parent.open_child(names[k]);
        if (created) creating->created_folders.push_back(k);
        if (!child) return std::unexpected(child.error());
        open.names.emplace_back(names[k]);
        open.folders.push_back(std::move(*child));
    }
    return names.empty() ? &destination_dir : &open.folders.back();
}

}  // namespace

Result<fs::path> write_entry(const platform::Directory& destination_dir,
                             const fs::path& destination, const archive::PackedEntry& entry,
                             const Result<std::vector<std::string_view>>& names_or_error,
                             OpenFolders& open, EntryEffects& effects) {
    const std::string& relative_path = entry.metadata.relative_path;
    if (archive::sha256_digest(entry.data) != entry.metadata.sha256)
        return fail(archive::to_error(archive::HashMismatch{relative_path}));
    if (!names_or_error) return std::unexpected(names_or_error.error());
    const std::vector<std::string_view>& names = *names_or_error;
    fs::path target = destination;
    for (const std::string_view name : names) target /= name;

    // Looking at the target itself also finds what a followed link would reach, and counts a
    // dangling link as something there: writing would go through it.
    if (platform::exists_no_follow(target))
        return fail(archive::to_error(archive::RefuseOverwrite{target}));

    // The parent folders, created where missing, never through a symbolic link found inside
    // the destination.
    auto folder =
        open_folder(destination_dir, open, std::span(names).first(names.size() - 1), &effects);
    if (!folder) {
        if (folder.error() == ELOOP) {
            // The archive's path is fine: the cause names the link in the way, the folder at
            // which the opening stopped.
            fs::path link = destination;
            for (std::size_t i = 0; i <= open.names.size(); ++i) link /= names[i];
            return fail(Error(
                archive::to_error(archive::PathTraversal{relative_path}).message(),
                {display_path(link) +
                 " is a symbolic link inside the destination, which unpack does not follow"}));
        }
        return fail(os_error(folder.error()));
    }
    effects.reached_folders = true;
    const platform::Directory& parent = **folder;

    auto file = parent.create_new_file(names.back());
    if (!file) {
        if (file.error() == EEXIST)
            return fail(archive::to_error(archive::RefuseOverwrite{target}));
        return fail(os_error_with_context("failed to write " + display_path(target), file.error()));
    }
    effects.created_file = true;
    if (auto written = file->write_all(entry.data); !written) {
        const std::string context = "failed to write " + display_path(target);
        if (written.error() == 0)
            return fail(Error("failed to write whole buffer").context(context));
        return fail(os_error_with_context(context, written.error()));
    }
    // A time that cannot be restored leaves the file as written.
    if (entry.metadata.modified_unix_seconds)
        (void)file->set_modified_seconds(*entry.metadata.modified_unix_seconds);
    return target;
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
    // Deepest first, so that a folder is empty once what it held is gone.
    std::stable_sort(folders.begin(), folders.end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const std::span<const std::string_view> folder : folders) {
        const bool above_kept = folder.size() < kept.size() &&
                                std::equal(folder.begin(), folder.end(), kept.begin());
        if (above_kept) continue;
        if (auto parent = open_folder(destination_dir, open, folder.first(folder.size() - 1)))
            (void)(*parent)->remove_empty_folder(folder.back());
    }
}

}  // namespace zembrix::extraction
