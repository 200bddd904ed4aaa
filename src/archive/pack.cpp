// Pack: refuse a missing input and an existing output, walk the input, read every file whole
// and build, encode and write the archive. Digests are computed on worker threads while the
// next file is read; the reports and the first failure stay in file order.
#include "archive/pack.hpp"

#include <chrono>
#include <cstring>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "archive/archive_error.hpp"
#include "archive/digest.hpp"
#include "archive/entry_components.hpp"
#include "archive/format.hpp"
#include "core/console.hpp"
#include "core/display_path.hpp"
#include "core/utf8.hpp"
#include "platform/file_io.hpp"

namespace zembrix::archive {
namespace fs = std::filesystem;
namespace {

Error walk_error(const fs::path& path, const std::error_code& ec) {
    return Error(
        "IO error for operation on " + display_path(path) + ": " + os_error_text(ec.value()),
        {os_error_text(ec.value())});
}

bool is_file_following_links(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Depth first, each folder in the order the file system lists it, descending into a folder as
// soon as it is met; links are neither followed nor kept.
Result<> walk_folder(const fs::path& folder, std::vector<fs::path>& files) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return fail(walk_error(folder, ec));
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return fail(walk_error(folder, ec));
        const fs::directory_entry& entry = *it;
        // The types come with the listing where the file system gives them: no call each.
        const bool link = entry.is_symlink(ec);
        if (ec) return fail(walk_error(entry.path(), ec));
        if (link) continue;
        const bool folder = entry.is_directory(ec);
        if (ec) return fail(walk_error(entry.path(), ec));
        if (folder) {
            if (auto walked = walk_folder(entry.path(), files); !walked) return walked;
            continue;
        }
        files.push_back(entry.path());
    }
    if (ec) return fail(walk_error(folder, ec));
    return {};
}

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

Result<std::string> entry_path_for(const fs::path& path, const fs::path& input) {
    if (is_file_following_links(input)) {
        const fs::path name = input.filename();
        if (name.empty() || validate_utf8(name.native()))
            return fail("input file name is not valid UTF-8");
        return archive_entry_path(name);
    }
    return archive_entry_path(strip_input_prefix(path, input));
}

// Two files whose entry paths are one ("x" beside ".\x", "sub\y" beside "sub/y", where "\" is
// a plain character of a name) would be stored twice under that path, and unpack could
// write only one of them. Entry paths that cannot be computed are left to fail in their turn.
Result<> refuse_shared_entry_paths(const std::vector<fs::path>& files,
                                   const std::vector<Result<std::string>>& entry_paths) {
    std::unordered_map<std::string_view, std::size_t> first_with;
    first_with.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!entry_paths[i]) continue;
        const auto [at, inserted] = first_with.try_emplace(*entry_paths[i], i);
        if (!inserted)
            return fail("two files would be stored as " + *entry_paths[i] + ": " +
                        display_path(files[at->second]) + " and " + display_path(files[i]));
    }
    return {};
}

// The steps of the operation; an allocation failure in them is turned into its error above.
Result<> pack_files(const fs::path& input, const fs::path& output,
                    const ProgressCallback& on_progress, const LinePrinter& print) {
    if (!platform::exists_following_links(input)) return fail(to_error(MissingInput{input}));
    if (platform::exists_following_links(output)) return fail(to_error(RefuseOverwrite{output}));

    auto collected = collect_input_files(input);
    if (!collected) return std::unexpected(std::move(collected.error()));
    const std::vector<fs::path>& files = *collected;
    const std::uint64_t n = files.size();
    std::vector<Result<std::string>> entry_paths;
    entry_paths.reserve(files.size());
    for (const fs::path& path : files) entry_paths.push_back(entry_path_for(path, input));
    if (auto unique = refuse_shared_entry_paths(files, entry_paths); !unique) return unique;

    ArchivePayload payload;
    payload.entries.reserve(files.size());
    // The encoded payload, built as the files are read straight into their places: room for
    // the head (metadata and files list, whose size is known only at the end), then each
    // entry's header and data. The room is a bound: 46 bytes for the payload of no entries,
    // and per file its metadata with a time (57 bytes) and a path no longer than the walked one.
    GrowableBuffer encoded;
    std::size_t head_room = 46;
    std::uintmax_t expected = 0;
    for (const fs::path& path : files) {
        const std::size_t metadata = 57 + path.native().size();
        head_room += metadata;
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(path, ec);
        // The entry: metadata, the data's length, the data and a byte to see its end.
        if (!ec) expected += metadata + 8 + size + 1;
    }
    expected += head_room;
    // The kernel clears each new page before the reads fill it: done on all cores up front,
    // for the size the files have now (the buffer still grows if they grow).
    if (!encoded.reserve(static_cast<std::size_t>(expected))) return fail(out_of_memory());
    encoded.prefault(static_cast<std::size_t>(expected));
    encoded.resize(head_room);
    std::vector<std::size_t> data_offsets;
    data_offsets.reserve(files.size());
    // Files are hashed on the digests' pool while the next ones are read. They are declared
    // after the buffer so that the pool stops before the bytes it hashes go away, and before
    // they move the digests asked for are awaited.
    std::optional<EntryDigests> digests(std::in_place, n);
    encoded.on_move([&] { digests->wait_all(); });

    for (std::uint64_t i = 0; i < n; ++i) {
        const fs::path& path = files[i];
        const std::string shown = display_path(path);
        on_progress(ProgressPayload{i, n, "Packing " + shown});

        // A bad entry path fails the pack only after the file was read, as a read failure
        // comes first; its length places the data behind the header, assumed with a time.
        Result<std::string>& entry_path = entry_paths[i];
        PackedEntry entry;
        if (entry_path) entry.metadata.relative_path = std::move(*entry_path);
        entry.metadata.modified_unix_seconds = 0;
        std::size_t data_at = encoded.size() + encoded_entry_header_size(entry.metadata);
        auto read = platform::read_file_into(path, encoded, data_at);
        if (!read) {
            const bool opening = read.error().step == platform::ReadFailure::Step::Open;
            return fail(Error((opening ? "failed to open " : "failed to read ") + shown,
                              {platform::read_failure_text(read.error().code)}));
        }
        if (!entry_path) return std::unexpected(std::move(entry_path.error()));
        payload.metadata.original_size += *read;
        entry.metadata.size = *read;
        entry.metadata.modified_unix_seconds = file_modified_unix_seconds(path);
        if (!entry.metadata.modified_unix_seconds) {
            // Without a time the header is 8 bytes shorter.
            std::memmove(encoded.data() + data_at - 8, encoded.data() + data_at, *read);
            data_at -= 8;
            encoded.resize(encoded.size() - 8);
        }

        digests->add(std::span<const std::byte>(encoded.data() + data_at, *read));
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
    std::error_code ec;
    const fs::file_status status = fs::status(input, ec);
    if (fs::is_regular_file(status)) return std::vector<fs::path>{input};
    if (!fs::is_directory(status)) {
        // The walk's root that is no folder is visited as an entry of its own.
        if (ec) return fail(walk_error(input, ec));
        return std::vector<fs::path>{input};
    }
    std::vector<fs::path> files;
    if (auto walked = walk_folder(input, files); !walked) return std::unexpected(walked.error());
    return files;
}

namespace detail {

Result<> pack_operation(const fs::path& input, const fs::path& output,
                        const ProgressCallback& on_progress, const LinePrinter& print) {
    return catch_out_of_memory([&] { return pack_files(input, output, on_progress, print); });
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
