// Pack: refuse a missing input and an existing output, walk the input, read every file whole
// and build, encode and write the archive. Digests are computed on worker threads while the
// next file is read; the reports and the first failure stay in file order.
#include "archive/pack.hpp"

#include <chrono>
#include <future>
#include <string_view>
#include <system_error>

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
        const fs::file_status status = entry.symlink_status(ec);
        if (ec) return fail(walk_error(entry.path(), ec));
        if (fs::is_symlink(status)) continue;
        if (fs::is_directory(status)) {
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
    if (!platform::exists_following_links(input)) return fail(to_error(MissingInput{input}));
    if (platform::exists_following_links(output)) return fail(to_error(RefuseOverwrite{output}));

    auto collected = collect_input_files(input);
    if (!collected) return std::unexpected(std::move(collected.error()));
    const std::vector<fs::path>& files = *collected;
    const std::uint64_t n = files.size();

    ArchivePayload payload;
    ByteArena arena(payload.storage);
    payload.entries.reserve(files.size());
    // One per file; empty where the file was small enough to hash as it was read.
    std::vector<std::future<std::vector<Digest>>> digests;
    digests.reserve(files.size());
    // Declared after the payload so that it stops before the bytes it hashes go away; started
    // by the first large file.
    std::optional<DigestPool> pool;

    for (std::uint64_t i = 0; i < n; ++i) {
        const fs::path& path = files[i];
        const std::string shown = display_path(path);
        on_progress(ProgressPayload{i, n, "Packing " + shown});

        auto bytes = platform::read_whole_file(path, arena);
        if (!bytes) {
            const bool opening = bytes.error().step == platform::ReadFailure::Step::Open;
            return fail(Error((opening ? "failed to open " : "failed to read ") + shown,
                              {platform::read_failure_text(bytes.error().code)}));
        }
        payload.metadata.original_size += bytes->size();

        auto entry_path = entry_path_for(path, input);
        if (!entry_path) return std::unexpected(std::move(entry_path.error()));

        PackedEntry entry;
        entry.metadata.relative_path = std::move(*entry_path);
        entry.metadata.size = bytes->size();
        entry.metadata.modified_unix_seconds = file_modified_unix_seconds(path);
        entry.data = *bytes;
        if (entry.data.size() < kSmallDigestInput) {
            // Hashing a small file here costs less than handing it to another thread.
            entry.metadata.sha256 = sha256_digest(entry.data);
            digests.emplace_back();
        } else {
            if (!pool) pool.emplace(DigestPool::threads_for(n - i));
            digests.push_back(pool->submit_batch({entry.data}));
        }
        payload.entries.push_back(std::move(entry));

        on_progress(ProgressPayload{i + 1, n, "Packed " + shown});
    }
    for (std::size_t i = 0; i < digests.size(); ++i)
        if (digests[i].valid()) payload.entries[i].metadata.sha256 = digests[i].get().front();
    pool.reset();

    payload.metadata.version = 1;
    payload.metadata.algorithm = "ZSTD";
    payload.metadata.compressed_size = 0;
    payload.metadata.files = file_list_from_entries(payload.entries);

    auto compressed = encode_payload(payload);
    if (!compressed) return std::unexpected(std::move(compressed.error()));
    // Created exclusively: a file that appeared at `output` since it was looked for stays.
    if (auto written = write_archive_file(output, *compressed, ExistingFile::Refuse); !written)
        return written;

    print("Created " + display_path(output) + " (" + std::to_string(payload.entries.size()) +
          " files, " + std::to_string(payload.metadata.original_size) + " bytes -> " +
          std::to_string(compressed->size()) + " bytes)");
    return {};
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
