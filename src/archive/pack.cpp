// Pack: refuse a missing input and an existing output, walk the input, read every file whole
// and build, encode and write the archive. Small files are read ahead and digests computed on
// worker threads while the next file is packed; the reports and the first failure stay in
// file order.
#include "archive/pack.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>

#include "archive/archive_error.hpp"
#include "archive/digest.hpp"
#include "archive/entry_components.hpp"
#include "archive/format.hpp"
#include "archive/read_ahead.hpp"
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

    // The payload is encoded in place as the files are read, with no record of each file but
    // where its header lies: room for the head (the metadata with its files list, whose size is
    // known only at the end), then each entry's header and its data, read straight into its
    // place. The head's room is a bound: per file its metadata with a time. The files list is
    // copied from the entries' headers at the end, once their digests are known.
    ArchiveMetadata metadata;
    metadata.compressed_size = 0;
    std::size_t head_room = encoded_head_size(metadata) + 8;
    for (std::size_t i = 0; i < n; ++i)
        head_room += encoded_entry_header_size(paths.of(i).size(), true) - 8;
    GrowableBuffer encoded;
    // The entries' headers are as long as the metadata; the data's sizes are known only as
    // the files are opened, and the buffer grows to them.
    if (!encoded.reserve(2 * head_room)) return fail(out_of_memory());
    encoded.resize(head_room);
    std::vector<std::uint64_t> headers;  // where each entry's header begins
    headers.reserve(n);
    std::vector<bool> timed;  // whether each entry has a time
    timed.reserve(n);
    // Files are hashed on the digests' pool while the next ones are read. They are declared
    // after the buffer so that the pool stops before the bytes it hashes go away, and before
    // they move the digests asked for are awaited.
    std::optional<EntryDigests> digests(std::in_place, n);
    encoded.on_move([&] { digests->wait_all(); });
    FolderChain folders(input, walked.folders);
    std::optional<ReadAhead> ahead;
    if (!walked.input_is_file && n > 0) ahead.emplace(walked);

    for (std::uint64_t i = 0; i < n; ++i) {
        const WalkedFile& file = walked.files[i];
        const std::string shown = display_path(walked.path_of(file));
        on_progress(ProgressPayload{i, n, "Packing " + shown});

        // A bad entry path fails the pack only after the file was read, as a read failure
        // comes first; its length places the data behind the header, assumed with a time.
        const std::string_view entry_path = paths.of(i);
        const std::size_t header_at = encoded.size();
        std::size_t data_at = header_at + encoded_entry_header_size(entry_path.size(), true);
        ReadAhead::Outcome* early = ahead ? ahead->take(i) : nullptr;
        // Read ahead, or open already: its time is known now, and with it the length of the
        // header before its data.
        const bool header_assumed_a_time = !early;
        if (early) {
            const bool has_time =
                early->opened ? early->opened->modified_unix_seconds().has_value()
                              : early->read && early->read->modified_unix_seconds.has_value();
            data_at = header_at + encoded_entry_header_size(entry_path.size(), has_time);
        }
        auto read = !early          ? read_collected(walked, file, folders, encoded, data_at)
                    : early->opened ? std::move(*early->opened).read_into(encoded, data_at)
                                    : early->read;
        if (early && !early->opened && read) {
            if (!encoded.reserve(data_at + read->size)) return fail(out_of_memory());
            if (read->size > 0) std::memcpy(encoded.data() + data_at, early->bytes, read->size);
            encoded.resize(data_at + read->size);
        }
        if (!read) {
            // As any allocation of the operation that fails, unlike a file that outgrows it.
            if (read.error().step == platform::ReadFailure::Step::Memory)
                return fail(out_of_memory());
            const bool opening = read.error().step == platform::ReadFailure::Step::Open;
            return fail(Error((opening ? "failed to open " : "failed to read ") + shown,
                              {platform::read_failure_text(read.error().code)}));
        }
        if (i == paths.first_failing) return fail(paths.failure);
        const std::size_t size = read->size;
        metadata.original_size += size;
        // The time the open file had: the one look at it also gave its type and size.
        const std::optional<std::int64_t> time = read->modified_unix_seconds;
        if (header_assumed_a_time && !time) {
            // Without a time the header is 8 bytes shorter.
            std::memmove(encoded.data() + data_at - 8, encoded.data() + data_at, size);
            data_at -= 8;
            encoded.resize(encoded.size() - 8);
        }
        // The digest is written once it is known.
        encode_entry_header(entry_path, size, time, Digest{},
                            std::span(encoded.data() + header_at, data_at - header_at));

        digests->add(std::span<const std::byte>(encoded.data() + data_at, size));
        headers.push_back(header_at);
        timed.push_back(time.has_value());

        on_progress(ProgressPayload{i + 1, n, "Packed " + shown});
    }

    // The read-ahead's rooms are not needed once every file is in place: they go before the
    // compression takes its own memory.
    ahead.reset();

    // The head ends where the first entry begins: the metadata, each entry's metadata (its
    // header but the data's length) with its digest, and the entries' count. Its room assumed
    // a time for every file; the metadata of one without a time is 8 bytes shorter.
    const std::size_t head =
        head_room - 8 * static_cast<std::size_t>(std::count(timed.begin(), timed.end(), false));
    std::byte* at = encoded.data() + head_room - head;
    encode_head(metadata, n, std::span(at, encoded_head_size(metadata)));
    at += encoded_head_size(metadata);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t size = encoded_entry_header_size(paths.of(i).size(), timed[i]) - 8;
        std::byte* entry = encoded.data() + headers[i];
        const Digest digest = digests->get(i);
        std::memcpy(entry + size - digest.size(), digest.data(), digest.size());
        std::memcpy(at, entry, size);
        at += size;
    }
    encode_count(n, std::span(at, 8));
    digests.reset();

    auto compressed = compress_encoded_payload(
        metadata, std::span(encoded.data() + head_room - head, encoded.size() - head_room + head));
    if (!compressed) return std::unexpected(std::move(compressed.error()));
    // Created exclusively: a file that appeared at `output` since it was looked for stays.
    if (auto written = write_archive_file(output, compressed->pieces(), ExistingFile::Refuse);
        !written)
        return written;
    print("Created " + display_path(output) + " (" + std::to_string(n) + " files, " +
          std::to_string(metadata.original_size) + " bytes -> " +
          std::to_string(compressed->size()) + " bytes)");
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
