// Pack: refuse a missing input and an existing output, walk the input, read every file whole
// and build, encode and write the archive. Small files are read ahead and digests computed on
// worker threads while the next file is packed; the reports and the first failure stay in
// file order.
#include "archive/pack.hpp"

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>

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

Result<std::string> entry_path_for(const WalkedFile& file, const fs::path& input,
                                   bool input_is_file) {
    if (input_is_file) {
        const fs::path name = input.filename();
        if (name.empty() || validate_utf8(name.native()))
            return fail("input file name is not valid UTF-8");
        return archive_entry_path(name);
    }
    return archive_entry_path(strip_input_prefix(file.path, input));
}

// Two files whose entry paths are one ("x" beside ".\x", "sub\y" beside "sub/y", where "\" is
// a plain character of a name) would be stored twice under that path, and unpack could
// write only one of them. Entry paths that cannot be computed are left to fail in their turn.
Result<> refuse_shared_entry_paths(const std::vector<WalkedFile>& files,
                                   const std::vector<Result<std::string>>& entry_paths) {
    std::unordered_map<std::string_view, std::size_t> first_with;
    first_with.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!entry_paths[i]) continue;
        const auto [at, inserted] = first_with.try_emplace(*entry_paths[i], i);
        if (!inserted)
            return fail("two files would be stored as " + *entry_paths[i] + ": " +
                        display_path(files[at->second].path) + " and " +
                        display_path(files[i].path));
    }
    return {};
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
    const std::vector<WalkedFile>& files = walked.files;
    const std::uint64_t n = files.size();
    std::vector<Result<std::string>> entry_paths;
    entry_paths.reserve(files.size());
    for (const WalkedFile& file : files)
        entry_paths.push_back(entry_path_for(file, input, walked.input_is_file));
    if (auto unique = refuse_shared_entry_paths(files, entry_paths); !unique) return unique;
    if (after_collection) after_collection();

    ArchivePayload payload;
    payload.entries.reserve(files.size());
    // The encoded payload, built as the files are read straight into their places: room for
    // the head (metadata and files list, whose size is known only at the end), then each
    // entry's header and data. The room is a bound: 46 bytes for the payload of no entries,
    // and per file its metadata with a time (57 bytes) and a path no longer than the walked one.
    GrowableBuffer encoded;
    std::size_t head_room = 46;
    for (const WalkedFile& file : files) head_room += 57 + file.path.native().size();
    // The entries' headers are as long as the metadata; the data's sizes are known only as
    // the files are opened, and the buffer grows to them.
    if (!encoded.reserve(2 * head_room)) return fail(out_of_memory());
    encoded.resize(head_room);
    std::vector<std::size_t> data_offsets;
    data_offsets.reserve(files.size());
    // Files are hashed on the digests' pool while the next ones are read. They are declared
    // after the buffer so that the pool stops before the bytes it hashes go away, and before
    // they move the digests asked for are awaited.
    std::optional<EntryDigests> digests(std::in_place, n);
    encoded.on_move([&] { digests->wait_all(); });
    FolderChain folders(input, walked.folders);
    std::optional<ReadAhead> ahead;
    if (!walked.input_is_file && n > 0) ahead.emplace(input, walked);

    for (std::uint64_t i = 0; i < n; ++i) {
        const WalkedFile& file = files[i];
        const std::string shown = display_path(file.path);
        on_progress(ProgressPayload{i, n, "Packing " + shown});

        // A bad entry path fails the pack only after the file was read, as a read failure
        // comes first; its length places the data behind the header, assumed with a time.
        Result<std::string>& entry_path = entry_paths[i];
        PackedEntry entry;
        if (entry_path) entry.metadata.relative_path = std::move(*entry_path);
        entry.metadata.modified_unix_seconds = 0;
        std::size_t data_at = encoded.size() + encoded_entry_header_size(entry.metadata);
        ReadAhead::Outcome* early = ahead ? ahead->take(i) : nullptr;
        // Read ahead, or open already: its time is known now, and with it the length of the
        // header before its data.
        const bool header_assumed_a_time = !early;
        if (early) {
            entry.metadata.modified_unix_seconds =
                early->opened ? early->opened->modified_unix_seconds()
                : early->read ? early->read->modified_unix_seconds
                              : std::nullopt;
            data_at = encoded.size() + encoded_entry_header_size(entry.metadata);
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
        if (!entry_path) return std::unexpected(std::move(entry_path.error()));
        const std::size_t size = read->size;
        payload.metadata.original_size += size;
        entry.metadata.size = size;
        // The time the open file had: the one look at it also gave its type and size.
        entry.metadata.modified_unix_seconds = read->modified_unix_seconds;
        if (header_assumed_a_time && !entry.metadata.modified_unix_seconds) {
            // Without a time the header is 8 bytes shorter.
            std::memmove(encoded.data() + data_at - 8, encoded.data() + data_at, size);
            data_at -= 8;
            encoded.resize(encoded.size() - 8);
        }

        digests->add(std::span<const std::byte>(encoded.data() + data_at, size));
        data_offsets.push_back(data_at);
        payload.entries.push_back(std::move(entry));

        on_progress(ProgressPayload{i + 1, n, "Packed " + shown});
    }
    for (std::size_t i = 0; i < payload.entries.size(); ++i) {
        payload.entries[i].metadata.sha256 = digests->get(i);
        payload.entries[i].data = std::span<const std::byte>(encoded.data() + data_offsets[i],
                                                             payload.entries[i].metadata.size);
    }
    digests.reset();

    payload.metadata.version = 1;
    payload.metadata.algorithm = "ZSTD";
    payload.metadata.compressed_size = 0;
    payload.metadata.files = file_list_from_entries(payload.entries);

    // The head ends where the first entry begins.
    const std::uint64_t total = encoded_size(payload);
    const std::size_t head = static_cast<std::size_t>(total) - (encoded.size() - head_room);
    if (head > head_room) fatal("the payload's head outgrew its room");
    auto compressed = encode_payload_into(
        payload, std::span(encoded.data() + head_room - head, static_cast<std::size_t>(total)));
    if (!compressed) return std::unexpected(std::move(compressed.error()));
    // Created exclusively: a file that appeared at `output` since it was looked for stays.
    if (auto written = write_archive_file(output, compressed->pieces(), ExistingFile::Refuse);
        !written)
        return written;
    print("Created " + display_path(output) + " (" + std::to_string(payload.entries.size()) +
          " files, " + std::to_string(payload.metadata.original_size) + " bytes -> " +
          std::to_string(compressed->size()) + " bytes)");
    return {};
}

}  // namespace

Result<std::string> archive_entry_path(const fs::path& relative) {
    std::string joined;
    bool kept = false;
    for (const PathComponent& component : split_entry_components(relative.native())) {
        switch (component.kind) {
            case ComponentKind::CurrentDir:
                continue;
            case ComponentKind::Name:
                if (validate_utf8(component.text)) return fail("archive paths must be valid UTF-8");
                if (kept) joined.push_back('/');
                joined.append(component.text);
                kept = true;
                continue;
            case ComponentKind::ParentDir:
            case ComponentKind::Root:
            case ComponentKind::Prefix:
            case ComponentKind::Invalid:
                return fail(to_error(PathTraversal{display_path(relative)}));
        }
    }
    if (!kept) return fail("archive entry path cannot be empty");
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
    for (WalkedFile& file : walked->files) paths.push_back(std::move(file.path));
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
