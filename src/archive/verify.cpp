// Verify holds the archive to the rules of every reader and checks every entry against its
// digest as the payload is decoded, on worker threads, with the outcomes looked at in entry
// order; info lists the metadata, held to the same rules.
#include "archive/verify.hpp"

#include <algorithm>
#include <thread>

#include "archive/archive_error.hpp"
#include "archive/digest.hpp"
#include "archive/entry_pipeline.hpp"
#include "archive/entry_rules.hpp"
#include "archive/metadata.hpp"
#include "archive/payload_reader.hpp"
#include "core/console.hpp"
#include "core/display_path.hpp"
#include "core/hex.hpp"

namespace zembrix::archive {
namespace fs = std::filesystem;

namespace {

// Hashes an entry's data as it comes and compares the digest with its metadata (its length
// is held to its size by the rules, as it is read).
class DigestCheck : public EntryProcessor {
  public:
    void start(const EntryHeader& header) override {
        header_ = &header;
        hasher_.start();
    }
    void data(std::span<const std::byte> bytes) override { hasher_.update(bytes); }
    Result<std::string> finish() override {
        const FileMetadata& metadata = header_->metadata;
        if (hasher_.finish() != metadata.sha256)
            return fail(to_error(HashMismatch{metadata.relative_path}));
        return std::string();
    }
    void abandon() noexcept override {}

  private:
    Sha256 hasher_;
    const EntryHeader* header_ = nullptr;
};

// Workers beside the decoding thread: hashing keeps up with decoding on a few of them.
std::size_t digest_threads() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 7) - 1;
}

// The steps of the operation; an allocation failure in them is turned into its error below.
Result<> verify_entries(const fs::path& archive, const ProgressCallback& on_progress,
                        const LinePrinter& print) {
    MemoryBudget budget = MemoryBudget::for_operation();
    auto lag = budget.take_buffer(kDecodeLagLeast, kDecodeLagMost, 0.25);
    if (!lag) return std::unexpected(std::move(lag.error()));
    std::unique_ptr<PayloadReader> reader;  // destroyed after the workers stop
    EntryPipeline pipeline(digest_threads(), kEntriesInFlight,
                           [] { return std::make_unique<DigestCheck>(); });
    auto opened = PayloadReader::open(archive, *lag, &pipeline, budget);
    if (!opened) return std::unexpected(std::move(opened.error()));
    reader = std::move(*opened);
    auto rules = ArchiveRules::read_head(*reader, budget);
    if (!rules) return std::unexpected(std::move(rules.error()));

    const std::uint64_t n = reader->entry_count();
    StreamEnd end = stream_entries(
        *reader, pipeline, on_progress, "Verifying ",
        [](const std::string& path, const std::string&) { return "Verified " + path; });
    if (!end.result) return end.result;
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
    auto read = read_archive_metadata(archive);
    if (!read) return std::unexpected(std::move(read.error()));
    const ArchiveMetadata& metadata = *read;

    // Written in pieces of many lines: an archive may list very many files.
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    std::string text;
    text += "Archive: " + console_escaped(display_path(archive)) + "\n";
    text += "Version: " + std::to_string(metadata.version) + "\n";
    text += "Algorithm: " + metadata.algorithm + "\n";
    text += "Files: " + std::to_string(metadata.files.size()) + "\n";
    text += "Original size: " + std::to_string(metadata.original_size) + " bytes\n";
    text += "Compressed size: " + std::to_string(metadata.compressed_size) + " bytes\n";
    for (const FileMetadata& file : metadata.files) {
        if (text.size() >= kPiece) {
            print_lines(text);
            text.clear();
        } else {
            text += "\n";
        }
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
