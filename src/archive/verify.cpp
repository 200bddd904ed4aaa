// Verify checks every entry against its digest and recorded size; info lists the metadata.
// Verify's digests are computed ahead on worker threads and looked at in entry order.
#include "archive/verify.hpp"

#include <future>

#include "archive/archive_error.hpp"
#include "archive/digest.hpp"
#include "archive/format.hpp"
#include "core/console.hpp"
#include "core/display_path.hpp"
#include "core/hex.hpp"

namespace zembrix::archive {
namespace fs = std::filesystem;

namespace {

// The steps of the operation; an allocation failure in them is turned into its error below.
Result<> verify_entries(const fs::path& archive, const ProgressCallback& on_progress,
                        const LinePrinter& print) {
    auto payload = read_archive(archive);
    if (!payload) return std::unexpected(std::move(payload.error()));
    if (auto valid = validate_metadata(payload->metadata); !valid) return valid;

    const std::vector<PackedEntry>& entries = payload->entries;
    const std::uint64_t n = entries.size();
    EntryDigests digests(entries);

    for (std::uint64_t i = 0; i < n; ++i) {
        const PackedEntry& entry = entries[i];
        const std::string& relative_path = entry.metadata.relative_path;
        on_progress(ProgressPayload{i, n, "Verifying " + relative_path});
        const Digest digest = digests.get(i);
        if (digest != entry.metadata.sha256 || entry.data.size() != entry.metadata.size)
            return fail(to_error(HashMismatch{relative_path}));
        on_progress(ProgressPayload{i + 1, n, "Verified " + relative_path});
    }
    print("Archive OK: " + display_path(archive) + " (" + std::to_string(n) + " files)");
    return {};
}

}  // namespace

namespace detail {

Result<> verify_operation(const fs::path& archive, const ProgressCallback& on_progress,
                          const LinePrinter& print) {
    return catch_out_of_memory([&] { return verify_entries(archive, on_progress, print); });
}

}  // namespace detail

namespace {

// The listing of info; an allocation failure in it is turned into its error by info_cli.
Result<> print_info(const fs::path& archive) {
    auto payload = read_archive(archive);
    if (!payload) return std::unexpected(std::move(payload.error()));
    const ArchiveMetadata& metadata = payload->metadata;
    if (auto valid = validate_metadata(metadata); !valid) return valid;

    // One write for the whole listing: an archive may list very many files.
    std::string text;
    text += "Archive: " + console_escaped(display_path(archive)) + "\n";
    text += "Version: " + std::to_string(metadata.version) + "\n";
    text += "Algorithm: " + metadata.algorithm + "\n";
    text += "Files: " + std::to_string(metadata.files.size()) + "\n";
    text += "Original size: " + std::to_string(metadata.original_size) + " bytes\n";
    text += "Compressed size: " + std::to_string(metadata.compressed_size) + " bytes\n";
    for (const FileMetadata& file : metadata.files) {
        text += "\n";
        text += console_escaped(file.relative_path);
        text += "  " + std::to_string(file.size) + " bytes  ";
        append_hex(text, file.sha256);
    }
    print_lines(text);
    return {};
}

}  // namespace

Result<> verify_with_events(const fs::path& archive, const ProgressCallback& on_progress) {
    return detail::verify_operation(archive, on_progress,
                                    [](std::string_view line) { print_line(line); });
}

Result<> verify_cli(const fs::path& archive) {
    return run_with_progress_bar(
        "Verifying", [&](const ProgressCallback& on_progress, const LinePrinter& print) {
            return detail::verify_operation(archive, on_progress, print);
        });
}

Result<> info_cli(const fs::path& archive) {
    return catch_out_of_memory([&] { return print_info(archive); });
}

}  // namespace zembrix::archive
