// Pack: refuse a missing input and an existing output, walk the input, then read every file
// twice: first to hash it (the head, which comes first, holds every digest), then to stream it
// through the payload's writer. Small files are kept in memory between the two reads within a
// budget; a file whose second read differs from its first fails the pack. The reports and the
// first failure stay in file order.
#include "archive/pack.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>

#include "archive/archive_error.hpp"
#include "archive/archive_file.hpp"
#include "archive/budget.hpp"
#include "archive/entry_components.hpp"
#include "archive/fingerprint.hpp"
#include "archive/first_read.hpp"
#include "archive/layout.hpp"
#include "archive/payload_writer.hpp"
#include "archive/walk.hpp"
#include "core/console.hpp"
#include "core/display_path.hpp"
#include "core/utf8.hpp"
#include "platform/file_io.hpp"

namespace zembrix::archive {
namespace fs = std::filesystem;
namespace {

// `path` with the leading components of `input` removed. Walked paths are `input` joined with
// names, so the prefix is exact text; lexical_relative is only the fallback.
fs::path strip_input_prefix(const fs::path& path, const fs::path& input) {
    const std::string_view text = path.native();
    const std::string_view prefix = input.native();
    if (!prefix.empty() && text.starts_with(prefix)) {
        std::string_view rest = text.substr(prefix.size());
        if (prefix.back() != '/' && rest.starts_with('/')) rest.remove_prefix(1);
        return fs::path(std::string(rest));
    }
    return path.lexically_relative(input);
}

// Appends the entry path of the relative file-system path `relative` to `out`, as
// archive_entry_path makes it; on failure `out` is as it was.
Result<> append_entry_path(std::string_view relative, std::string& out) {
    const std::size_t before = out.size();
    bool kept = false;
    for (const PathComponent& component : split_entry_components(relative)) {
        switch (component.kind) {
            case ComponentKind::CurrentDir:
                continue;
            case ComponentKind::Name:
                if (validate_utf8(component.text)) {
                    out.resize(before);
                    return fail("archive paths must be valid UTF-8");
                }
                if (kept) out.push_back('/');
                out.append(component.text);
                kept = true;
                continue;
            case ComponentKind::ParentDir:
            case ComponentKind::Root:
            case ComponentKind::Prefix:
            case ComponentKind::Invalid:
                out.resize(before);
                return fail(to_error(PathTraversal{display_path(fs::path(relative))}));
        }
    }
    if (!kept) return fail("archive entry path cannot be empty");
    return {};
}

// Every walked file's entry path, one after another in one text. A file whose entry path
// cannot be made has an empty one (a made one never is): the first such file fails the pack
// in its turn, after its read, as a read failure comes first.
struct EntryPaths {
    std::string text;
    std::vector<std::uint64_t> ends;  // where each file's path ends in `text`
    std::size_t first_failing = static_cast<std::size_t>(-1);
    Error failure;  // the first failing file's error

    std::string_view of(std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : ends[i - 1];
        return std::string_view(text).substr(begin, ends[i] - begin);
    }
};

EntryPaths entry_paths_of(const Collection& walked, const fs::path& input) {
    EntryPaths paths;
    paths.ends.reserve(walked.files.size());
    const auto failed = [&](std::size_t i, Error error) {
        if (paths.first_failing > i) {
            paths.first_failing = i;
            paths.failure = std::move(error);
        }
    };
    if (walked.input_is_file) {
        const fs::path name = input.filename();
        if (name.empty() || validate_utf8(name.native()))
            failed(0, Error("input file name is not valid UTF-8"));
        else if (auto made = append_entry_path(name.native(), paths.text); !made)
            failed(0, std::move(made.error()));
        paths.ends.push_back(paths.text.size());
        return paths;
    }
    // Each file's path relative to the input is its folder's and its name.
    std::vector<std::string> folder_paths;
    folder_paths.reserve(walked.folders.size());
    for (const WalkedFolder& folder : walked.folders)
        folder_paths.push_back(strip_input_prefix(folder.path, input).native());
    std::string relative;
    for (std::size_t i = 0; i < walked.files.size(); ++i) {
        const WalkedFile& file = walked.files[i];
        relative = folder_paths[file.folder];
        if (!relative.empty()) relative.push_back('/');
        relative.append(walked.name_of(file));
        if (auto made = append_entry_path(relative, paths.text); !made)
            failed(i, std::move(made.error()));
        paths.ends.push_back(paths.text.size());
    }
    paths.text.shrink_to_fit();
    return paths;
}

// Two files whose entry paths are one ("x" beside ".\x", "sub\y" beside "sub/y", where "\" is
// a plain character of a name) would be stored twice under that path, and unpack could
// write only one of them. Entry paths that cannot be made are left to fail in their turn.
// The first file in walk order that shares its path with an earlier one is named, with the
// first of those; the paths are sorted by their hashes, which costs 16 bytes a file.
Result<> refuse_shared_entry_paths(const Collection& walked, const EntryPaths& paths) {
    std::vector<std::pair<std::size_t, std::size_t>> keyed;  // hash, file
    keyed.reserve(walked.files.size());
    for (std::size_t i = 0; i < walked.files.size(); ++i)
        if (!paths.of(i).empty()) keyed.emplace_back(std::hash<std::string_view>{}(paths.of(i)), i);
    std::sort(keyed.begin(), keyed.end());
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t first = kNone, second = kNone;
    for (std::size_t begin = 0, end = 0; begin < keyed.size(); begin = end) {
        for (end = begin + 1; end < keyed.size() && keyed[end].first == keyed[begin].first; ++end) {
        }
        // Within one hash, by file: the earliest file with the same path comes first.
        for (std::size_t k = begin + 1; k < end; ++k) {
            if (keyed[k].second >= second) break;
            for (std::size_t j = begin; j < k; ++j) {
                if (paths.of(keyed[j].second) != paths.of(keyed[k].second)) continue;
                first = keyed[j].second;
                second = keyed[k].second;
                break;
            }
        }
    }
    if (second == kNone) return {};
    return fail("two files would be stored as " + std::string(paths.of(second)) + ": " +
                display_path(walked.path_of(walked.files[first])) + " and " +
                display_path(walked.path_of(walked.files[second])));
}

// The second read of a file that was not kept: its chunks are read into the payload on the
// writer's threads, each fingerprinted, and the file counts as changed unless they come back
// as the first read saw them, no more and no less.
struct SecondRead {
    SecondRead(platform::ReadableFile opened, std::string name, std::uint64_t bytes,
               Fingerprint first, std::uint64_t chunks)
        : file(std::move(opened)),
          shown(std::move(name)),
          size(bytes),
          expected(first),
          chunks_left(chunks) {}

    platform::ReadableFile file;
    std::string shown;
    std::uint64_t size;
    Fingerprint expected;
    FoldedFingerprint found;
    std::atomic<std::uint64_t> chunks_left;

    Error changed() const {
        return Error("failed to read " + shown, {"the file changed while it was being packed"});
    }
    Result<> fill(std::uint64_t chunk, std::span<std::byte> room) {
        const std::uint64_t at = chunk * kFingerprintChunk;
        // A chunk inside a hole is the zeros it reads as, without reading them.
        const auto data = file.next_data(at);
        if (data && (!*data || **data >= at + room.size())) {
            const auto now = file.current_size();
            if (!now || *now < at + room.size()) return fail(changed());
            std::fill(room.begin(), room.end(), std::byte{0});
        } else if (auto got = file.read_at(at, room); !got) {
            return fail(Error("failed to read " + shown, {os_error_text(got.error())}));
        } else if (*got != room.size()) {
            return fail(changed());
        }
        found.add(chunk_fingerprint(room, chunk));
        if (chunks_left.fetch_sub(1) != 1) return {};
        std::byte beyond;
        auto more = file.read_at(size, std::span(&beyond, 1));
        if (!more || *more != 0 || found.value() != expected) return fail(changed());
        return {};
    }
};

// What pack keeps per file beside its walk and its entry path.
constexpr std::size_t kPerFile = sizeof(FirstRead) + sizeof(WalkedFile) + sizeof(std::uint64_t);
// At most this much of the files' bytes is kept from the first read for the second.
constexpr std::size_t kKeptMost = std::size_t{64} << 20;

Error read_error(const std::string& shown, const platform::ReadFailure& failure) {
    if (failure.step == platform::ReadFailure::Step::Memory) return out_of_memory();
    const bool opening = failure.step == platform::ReadFailure::Step::Open;
    return Error((opening ? "failed to open " : "failed to read ") + shown,
                 {platform::read_failure_text(failure.code)});
}

// The steps of the operation; an allocation failure in them is turned into its error above.
Result<> pack_files(const fs::path& input, const fs::path& output,
                    const ProgressCallback& on_progress, const LinePrinter& print,
                    const std::function<void()>& after_collection) {
    if (!platform::exists_following_links(input)) return fail(to_error(MissingInput{input}));
    if (platform::exists_following_links(output)) return fail(to_error(RefuseOverwrite{output}));

    auto collected = collect(input);
    if (!collected) return std::unexpected(std::move(collected.error()));
    const Collection& walked = *collected;
    const std::uint64_t n = walked.files.size();
    const EntryPaths paths = entry_paths_of(walked, input);
    if (auto unique = refuse_shared_entry_paths(walked, paths); !unique) return unique;
    if (after_collection) after_collection();

    // The writer's smallest buffers must fit beside what is kept per file, before any file is
    // read for nothing.
    MemoryBudget budget = MemoryBudget::for_operation();
    if (auto taken = budget.take(n * kPerFile + walked.names.size() + paths.text.size()); !taken)
        return taken;
    if (budget.left() < PayloadWriter::least_memory()) return fail(out_of_memory());
    auto keep = budget.take_buffer(0, kKeptMost, 0.25);
    if (!keep) return std::unexpected(std::move(keep.error()));

    // The first read: every file hashed, in walk order as far as reports and failures go. The
    // head, which comes first in the payload, holds every file's digest.
    std::optional<FirstReads> reads;
    if (n > 0) reads.emplace(walked, *keep);
    std::vector<const FirstRead*> found(n);
    ArchiveMetadata metadata;
    std::uint64_t content_size = layout::head_size(metadata.algorithm.size()) + 2 * layout::kCount;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::string shown = display_path(walked.path_of(walked.files[i]));
        on_progress(ProgressPayload{i, n, "Packing " + shown});
        auto read = reads->take(i);
        if (!read) return fail(read_error(shown, read.error()));
        // A bad entry path fails the pack only after the file was read, as a read failure
        // comes first.
        if (i == paths.first_failing) return fail(paths.failure);
        found[i] = *read;
        metadata.original_size += (*read)->size;
        const bool timed = (*read)->modified_unix_seconds.has_value();
        content_size += layout::file_metadata_size(paths.of(i).size(), timed) +
                        layout::entry_header_size(paths.of(i).size(), timed) + (*read)->size;
        on_progress(ProgressPayload{i + 1, n, "Packed " + shown});
    }

    // The second pass: the payload streamed through the writer, files kept from the first
    // read copied in, the others read again into place on the writer's threads.
    auto archive = NewArchiveFile::create(output);
    if (!archive) return std::unexpected(std::move(archive.error()));
    std::uint64_t compressed = 0;
    {
        auto started = PayloadWriter::start(**archive, content_size, budget);
        if (!started) return std::unexpected(std::move(started.error()));
        PayloadWriter& writer = **started;
        if (auto r = writer.head(metadata, n); !r) return r;
        for (std::uint64_t i = 0; i < n; ++i) {
            const FirstRead& read = *found[i];
            if (auto r =
                    writer.file(paths.of(i), read.size, read.modified_unix_seconds, read.sha256);
                !r)
                return r;
        }
        if (auto r = writer.entries(n); !r) return r;
        FolderChain folders(input, walked.folders);
        for (std::uint64_t i = 0; i < n; ++i) {
            const FirstRead& read = *found[i];
            const FileMetadata entry{std::string(paths.of(i)), read.size,
                                     read.modified_unix_seconds, read.sha256};
            if (auto r = writer.entry(entry, read.size); !r) return r;
            if (read.size == 0) continue;
            if (read.kept) {
                if (auto r = writer.data(std::span(read.kept, read.size)); !r) return r;
                continue;
            }
            const WalkedFile& file = walked.files[i];
            const std::string shown = display_path(walked.path_of(file));
            auto opened = open_collected(walked, file, folders);
            if (!opened) return fail(read_error(shown, opened.error()));
            const std::uint64_t chunks = (read.size + kFingerprintChunk - 1) / kFingerprintChunk;
            auto second = std::make_shared<SecondRead>(std::move(*opened), shown, read.size,
                                                       read.fingerprint, chunks);
            if (second->file.size_hint() != static_cast<std::int64_t>(read.size))
                return fail(second->changed());
            for (std::uint64_t c = 0; c < chunks; ++c) {
                const std::size_t size = static_cast<std::size_t>(
                    std::min<std::uint64_t>(kFingerprintChunk, read.size - c * kFingerprintChunk));
                if (auto r = writer.data_filled_by(
                        size,
                        [second, c](std::span<std::byte> room) { return second->fill(c, room); });
                    !r)
                    return r;
            }
        }
        auto length = writer.finish();
        if (!length) return std::unexpected(std::move(length.error()));
        compressed = *length;
    }
    // Named only now, and never over a file that appeared at `output` since it was looked for.
    if (auto named = (*archive)->commit(); !named) return named;
    print("Created " + display_path(output) + " (" + std::to_string(n) + " files, " +
          std::to_string(metadata.original_size) + " bytes -> " + std::to_string(compressed) +
          " bytes)");
    return {};
}

}  // namespace

Result<std::string> archive_entry_path(const fs::path& relative) {
    std::string joined;
    if (auto made = append_entry_path(relative.native(), joined); !made)
        return std::unexpected(std::move(made.error()));
    return joined;
}

std::optional<std::int64_t> file_modified_unix_seconds(const fs::path& path) {
    std::error_code ec;
    const fs::file_time_type stamp = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    const auto since_epoch = std::chrono::file_clock::to_sys(stamp).time_since_epoch();
    if (since_epoch < decltype(since_epoch)::zero()) return std::nullopt;
    return std::chrono::floor<std::chrono::seconds>(since_epoch).count();
}

Result<std::vector<fs::path>> collect_input_files(const fs::path& input) {
    auto walked = collect(input);
    if (!walked) return std::unexpected(std::move(walked.error()));
    std::vector<fs::path> paths;
    paths.reserve(walked->files.size());
    for (const WalkedFile& file : walked->files) paths.push_back(walked->path_of(file));
    return paths;
}

namespace detail {

Result<> pack_operation(const fs::path& input, const fs::path& output,
                        const ProgressCallback& on_progress, const LinePrinter& print,
                        const std::function<void()>& after_collection) {
    return catch_out_of_memory(
        [&] { return pack_files(input, output, on_progress, print, after_collection); });
}

}  // namespace detail

Result<> pack_with_events(const fs::path& input, const fs::path& output,
                          const ProgressCallback& on_progress) {
    return detail::pack_operation(input, output, on_progress,
                                  [](std::string_view line) { print_line(line); });
}

Result<> pack_cli(const fs::path& input, const fs::path& output) {
    return run_with_progress_bar(
        "Packing", [&](const ProgressCallback& on_progress, const LinePrinter& print) {
            return detail::pack_operation(input, output, on_progress, print);
        });
}

}  // namespace zembrix::archive
