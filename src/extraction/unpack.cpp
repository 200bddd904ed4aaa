// Unpack: each entry written below the destination as the payload is decoded, on worker
// threads, where it gets its name once its digest matched; the outcomes are taken in entry
// order, so the reports and the first failure stay in that order. What was written after a
// failing entry is removed again. An archive that breaks a rule of every reader is the
// archive's fault: one its head decides is refused before anything is made, and one met later
// (an entry unlike its record), like a payload that cannot be read, leaves nothing written.
#include "extraction/unpack.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include "archive/entry_pipeline.hpp"
#include "archive/entry_rules.hpp"
#include "archive/payload_reader.hpp"
#include "core/console.hpp"
#include "core/display_path.hpp"
#include "extraction/write_entry.hpp"
#include "platform/file_io.hpp"

namespace zembrix::extraction {
namespace fs = std::filesystem;
namespace {

// Creating and writing many files one after the other leaves the kernel's time to a single
// thread; in one folder, more writers mostly wait for its lock.
constexpr std::size_t kMostWriters = 6;

// What a writer keeps of an entry's path beside the path itself: its target, and the target's
// display form in its outcome.
constexpr std::size_t kPathCopies = 2;

// What the log of what was written keeps of an entry to the end (at most): its record, twice
// for a list that doubles, its path, and the depth of each folder it made.
std::uint64_t kept_of(const archive::EntryHeader& header) {
    const std::string& path = header.metadata.relative_path;
    const auto folders = static_cast<std::uint64_t>(std::count(path.begin(), path.end(), '/') +
                                                    std::count(path.begin(), path.end(), '\\'));
    return 2 * sizeof(WrittenLog::Record) + path.size() + folders * sizeof(std::size_t);
}

std::size_t writer_threads() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, kMostWriters + 1) - 1;
}

// The keys of an entry's folders and target (EntryPipeline::add): FNV-1a over the names, each
// followed by "/", letters folded to lower case. On a file system that ignores case two paths
// that differ only in it are one, and a false match only makes an entry wait; two entries of
// one path, or a file where another entry needs a folder, are then written one after the other.
// The names are those detail::entry_names gives a path it accepts (one it refuses writes
// nothing), found without listing them first: a path may hold millions.
std::vector<std::uint64_t> path_keys(std::string_view relative_path) {
    std::vector<std::uint64_t> keys;
    if (!archive::check_entry_path(relative_path)) return keys;
    std::uint64_t hash = 14695981039346656037ull;
    const auto add = [&](unsigned char c) {
        hash ^= c;
        hash *= 1099511628211ull;
    };
    archive::EntryComponents split(relative_path);
    while (const auto component = split.next()) {
        if (component->kind != archive::ComponentKind::Name) continue;
        for (const char c : component->text)
            add(static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
        add('/');
        keys.push_back(hash);
    }
    return keys;
}

// The destination's folders that do not exist yet, deepest last.
std::vector<fs::path> missing_folders(const fs::path& destination) {
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path at = destination; !at.empty(); at = at.parent_path()) {
        if (fs::symlink_status(at, ec).type() != fs::file_type::not_found) break;
        missing.push_back(at);
        if (at == at.parent_path()) break;
    }
    std::reverse(missing.begin(), missing.end());
    return missing;
}

// Removes what the entries did: those after `failed` (all of them when it is none), the
// failing one's folders too when it failed before writing anything.
void remove_entries(const platform::Directory& destination_dir, WrittenLog& log,
                    std::optional<std::uint64_t> failed) {
    std::vector<WrittenLog::Record>& records = log.records();
    std::vector<std::vector<std::string_view>> names;
    names.reserve(records.size());
    std::vector<WrittenEntry> written;
    std::vector<std::string_view> kept;
    for (const WrittenLog::Record& record : records) {
        auto entry_names = detail::entry_names(record.relative_path);
        if (!entry_names) continue;
        names.push_back(std::move(*entry_names));
        const bool failing = failed && record.index == *failed;
        if (failing && !record.failed_unwritten && record.effects.reached_folders)
            kept = names.back();
        if (!failed || record.index > *failed || (failing && record.failed_unwritten))
            written.push_back(WrittenEntry{names.back(), &record.effects});
    }
    remove_written(destination_dir, written, kept);
}

// The steps of the operation; an allocation failure in them is turned into its error below.
Result<> unpack_entries(const fs::path& archive, const fs::path& destination,
                        const ProgressCallback& on_progress, const archive::LinePrinter& print) {
    archive::MemoryBudget budget = archive::MemoryBudget::for_operation();
    auto lag = budget.take_buffer(archive::kDecodeLagLeast, archive::kDecodeLagMost, 0.25);
    if (!lag) return std::unexpected(std::move(lag.error()));
    // The workers hold the decoded data once they exist; until then nothing is handed out.
    struct Forward : archive::HeldBytes {
        archive::HeldBytes* to = nullptr;
        void wait_released(std::uint64_t position) override {
            if (to) to->wait_released(position);
        }
    } held;
    auto opened = archive::PayloadReader::open(archive, *lag, &held, budget);
    if (!opened) return std::unexpected(std::move(opened.error()));
    archive::PayloadReader& reader = **opened;
    // The first error of reading the archive, wherever it lies, comes before any other.
    const auto failing = [&](Error error) -> Result<> {
        if (auto rest = reader.finish(); !rest) return rest;
        return fail(std::move(error));
    };
    // An archive that breaks a rule its head decides is refused before anything is made.
    auto rules = archive::ArchiveRules::read_head(reader, budget);
    if (!rules) return std::unexpected(std::move(rules.error()));

    const std::vector<fs::path> created = missing_folders(destination);
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec) return failing(os_error(ec));
    auto destination_dir = platform::Directory::open(destination);
    if (!destination_dir) return failing(os_error(destination_dir.error()));

    WrittenLog log;
    archive::EntryPipeline pipeline(writer_threads(), archive::kEntriesInFlight, [&] {
        return std::make_unique<EntryWriter>(*destination_dir, destination, log);
    });
    held.to = &pipeline;
    archive::StreamEnd end = archive::stream_entries(
        reader, pipeline, on_progress, "Extracting ",
        [](const std::string&, const std::string& target) { return "Extracted " + target; },
        archive::EntryNeeds{[](const archive::EntryHeader& header) {
                                return path_keys(header.metadata.relative_path);
                            },
                            kPathCopies, kept_of});
    if (end.result) {
        held.to = nullptr;
        print("Extracted archive into " + display_path(destination));
        return {};
    }
    pipeline.stop();
    held.to = nullptr;
    try {
        if (end.reading_failed) {
            remove_entries(*destination_dir, log, std::nullopt);
            for (auto folder = created.rbegin(); folder != created.rend(); ++folder)
                fs::remove(*folder, ec);
        } else {
            remove_entries(*destination_dir, log, end.failed);
        }
    } catch (const std::bad_alloc&) {
        // What cannot be listed for removal stays.
    }
    return end.result;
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
