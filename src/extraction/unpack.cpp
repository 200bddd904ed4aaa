// Unpack: check each entry's digest, path and target, then create the file below the
// destination. Entries are written on worker threads once the payload is decoded; their
// outcomes are taken in entry order, so the reports and the first failure stay in that order,
// and what was written ahead of a failure is removed again.
#include "extraction/unpack.hpp"

#include <optional>
#include <system_error>

#include "archive/format.hpp"
#include "core/console.hpp"
#include "core/display_path.hpp"
#include "extraction/writes_ahead.hpp"
#include "platform/file_io.hpp"

namespace zembrix::extraction {
namespace fs = std::filesystem;
namespace {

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

    const std::vector<archive::PackedEntry>& entries = payload->entries;
    const std::uint64_t n = entries.size();
    std::optional<WritesAhead> writes;
    if (n > 0) writes.emplace(entries, destination, *destination_dir);
    for (std::uint64_t i = 0; i < n; ++i) {
        // An allocation failure at an entry is that entry's failure, so that what was written
        // ahead of it is removed too.
        Result<> reported = catch_out_of_memory([&]() -> Result<> {
            on_progress(ProgressPayload{i, n, "Extracting " + entries[i].metadata.relative_path});
            auto target = writes->take(i);
            if (!target) return std::unexpected(std::move(target.error()));
            on_progress(ProgressPayload{i + 1, n, "Extracted " + display_path(*target)});
            return {};
        });
        if (!reported) {
            writes->remove_after(i);
            return reported;
        }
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
