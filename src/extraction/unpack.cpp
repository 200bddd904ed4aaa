// Unpack: check each entry's digest, path and target, then create the file below the
// destination. Digests are computed ahead on worker threads; each is looked at only when its
// entry's turn comes, so the reports and the first failure stay in entry order.
#include "extraction/unpack.hpp"

#include <cerrno>
#include <future>
#include <system_error>

#include "archive/archive_error.hpp"
#include "archive/digest.hpp"
#include "archive/format.hpp"
#include "core/console.hpp"
#include "core/display_path.hpp"
#include "platform/file_io.hpp"

namespace zembrix::extraction {
namespace fs = std::filesystem;
namespace {

using archive::PackedEntry;

// The folders opened for the previous entry, from the destination down. Entries come in walk
// order, so most share their parent with the one before and need no folder opened again.
struct OpenFolders {
    std::vector<std::string> names;
    std::vector<platform::Directory> folders;
};

// The refusal of an entry whose folder `names[k]` is a symbolic link inside the destination:
// the archive's path is fine, so the cause names the link that is in the way.
Error link_in_the_way(const PackedEntry& entry, const std::vector<std::string_view>& names,
                      std::size_t k, const fs::path& destination) {
    fs::path link = destination;
    for (std::size_t i = 0; i <= k; ++i) link /= names[i];
    return Error(archive::to_error(archive::PathTraversal{entry.metadata.relative_path}).message(),
                 {display_path(link) +
                  " is a symbolic link inside the destination, which unpack does not follow"});
}

// Creates the entry's parent folders below the destination and its file, never through a
// symbolic link found inside the destination, and writes the data.
Result<> write_entry(const platform::Directory& destination_dir, OpenFolders& open,
                     const PackedEntry& entry, const std::vector<std::string_view>& names,
                     const fs::path& target, const fs::path& destination) {
    const std::size_t depth = names.size() - 1;
    std::size_t shared = 0;
    while (shared < depth && shared < open.names.size() && open.names[shared] == names[shared])
        ++shared;
    open.names.resize(shared);
    open.folders.erase(open.folders.begin() + static_cast<std::ptrdiff_t>(shared),
                       open.folders.end());
    for (std::size_t k = shared; k < depth; ++k) {
        const platform::Directory& parent = k == 0 ? destination_dir : open.folders.back();
        auto child = parent.open_or_create_child(names[k]);
        if (!child) {
            if (child.error() == ELOOP) return fail(link_in_the_way(entry, names, k, destination));
            return fail(os_error(child.error()));
        }
        open.names.emplace_back(names[k]);
        open.folders.push_back(std::move(*child));
    }
    const platform::Directory& parent = depth == 0 ? destination_dir : open.folders.back();

    const std::string shown = display_path(target);
    auto file = parent.create_new_file(names.back());
    if (!file) {
        if (file.error() == EEXIST)
            return fail(archive::to_error(archive::RefuseOverwrite{target}));
        return fail(os_error_with_context("failed to write " + shown, file.error()));
    }
    if (auto written = file->write_all(entry.data); !written) {
        if (written.error() == 0)
            return fail(Error("failed to write whole buffer").context("failed to write " + shown));
        return fail(os_error_with_context("failed to write " + shown, written.error()));
    }
    // A time that cannot be restored leaves the file as written.
    if (entry.metadata.modified_unix_seconds)
        (void)file->set_modified_seconds(*entry.metadata.modified_unix_seconds);
    return {};
}

// The steps of the operation; an allocation failure in them is turned into its error below.
Result<> unpack_entries(const fs::path& archive, const fs::path& destination,
                        const ProgressCallback& on_progress, const archive::LinePrinter& print) {
    auto payload = archive::read_archive(archive);
    if (!payload) return std::unexpected(std::move(payload.error()));

    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec) return fail(os_error(ec));
    auto destination_dir = platform::Directory::open(destination);
    if (!destination_dir) return fail(os_error(destination_dir.error()));

    const std::vector<PackedEntry>& entries = payload->entries;
    const std::uint64_t n = entries.size();
    archive::EntryDigests digests(entries);

    OpenFolders open;
    for (std::uint64_t i = 0; i < n; ++i) {
        const PackedEntry& entry = entries[i];
        const std::string& relative_path = entry.metadata.relative_path;
        on_progress(ProgressPayload{i, n, "Extracting " + relative_path});

        if (digests.get(i) != entry.metadata.sha256)
            return fail(archive::to_error(archive::HashMismatch{relative_path}));

        auto names = detail::entry_names(relative_path);
        if (!names) return std::unexpected(std::move(names.error()));
        fs::path target = destination;
        for (const std::string_view name : *names) target /= name;

        // Looking at the target itself also finds what a followed link would reach, and
        // counts a dangling link as something there: writing would go through it.
        if (platform::exists_no_follow(target))
            return fail(archive::to_error(archive::RefuseOverwrite{target}));

        if (auto written = write_entry(*destination_dir, open, entry, *names, target, destination);
            !written)
            return written;

        on_progress(ProgressPayload{i + 1, n, "Extracted " + display_path(target)});
    }
    print("Extracted archive into " + display_path(destination));
    return {};
}

}  // namespace

namespace detail {

Result<> unpack_operation(const fs::path& archive, const fs::path& destination,
                          const ProgressCallback& on_progress, const archive::LinePrinter& print) {
    return catch_out_of_memory(
        [&] { return unpack_entries(archive, destination, on_progress, print); });
}

}  // namespace detail

Result<> unpack_with_events(const fs::path& archive, const fs::path& destination,
                            const ProgressCallback& on_progress) {
    return detail::unpack_operation(archive, destination, on_progress,
                                    [](std::string_view line) { print_line(line); });
}

Result<> unpack_cli(const fs::path& archive, const fs::path& destination) {
    return archive::run_with_progress_bar(
        "Unpacking", [&](const ProgressCallback& on_progress, const archive::LinePrinter& print) {
            return detail::unpack_operation(archive, destination, on_progress, print);
        });
}

}  // namespace zembrix::extraction
