// Pack: refuse a missing input and an existing output, walk the input, read every file whole
// and build, encode and write the archive. Small files are read ahead and digests computed on
// worker threads while the next file is packed; the reports and the first failure stay in
// file order.
#include "archive/pack.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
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

Error walk_error(const fs::path& path, int code) {
    return Error("IO error for operation on " + display_path(path) + ": " + os_error_text(code),
                 {os_error_text(code)});
}

// What the walk met. Files below a folder input are read through their folders, opened
// again one name at a time from the input down, so that nothing swapped for a link since the
// walk is followed; the input itself is the user's choice and is followed.
struct WalkedFolder {
    std::size_t parent;  // the input's is 0, its own index
    std::string name;
};

struct WalkedFile {
    fs::path path;       // the input joined with the names
    std::size_t folder;  // index into Collection::folders
    bool regular;        // as listed; anything else fails to open without being opened
};

struct Collection {
    // The input is no folder: the one file is the input, read as given.
    bool input_is_file = false;
    std::vector<WalkedFolder> folders;  // the input first
    std::vector<WalkedFile> files;      // in walk order
};

// Depth first, each folder in the order the file system lists it, descending into a folder as
// soon as it is met; links are neither followed nor kept. The types come with the listing
// where the file system gives them: no call each.
Result<> walk_folder(platform::FolderListing& listing, const fs::path& folder, std::size_t index,
                     Collection& walked) {
    using platform::EntryType;
    for (;;) {
        auto next = listing.next();
        if (!next) return fail(walk_error(folder, next.error()));
        if (!*next) return {};
        const std::string_view name = (*next)->name;
        EntryType type = (*next)->type;
        if (type == EntryType::Unknown) {
            auto looked_up = listing.type_of(name);
            if (!looked_up) return fail(walk_error(folder / name, looked_up.error()));
            type = *looked_up;
        }
        if (type == EntryType::Link) continue;
        fs::path path = folder / name;
        if (type == EntryType::Folder) {
            auto child = listing.open_child(name);
            if (!child) return fail(walk_error(path, child.error()));
            walked.folders.push_back(WalkedFolder{index, std::string(name)});
            if (auto done = walk_folder(*child, path, walked.folders.size() - 1, walked); !done)
                return done;
            continue;
        }
        walked.files.push_back(WalkedFile{std::move(path), index, type == EntryType::File});
    }
}

Result<Collection> collect(const fs::path& input) {
    Collection walked;
    std::error_code ec;
    const fs::file_status status = fs::status(input, ec);
    if (!fs::is_directory(status)) {
        // A root that is no folder is visited as an entry of its own.
        if (ec) return fail(walk_error(input, ec.value()));
        walked.input_is_file = true;
        walked.files.push_back(WalkedFile{input, 0, fs::is_regular_file(status)});
        return walked;
    }
    auto listing = platform::FolderListing::open(input);
    if (!listing) return fail(walk_error(input, listing.error()));
    walked.folders.push_back(WalkedFolder{0, {}});
    if (auto done = walk_folder(*listing, input, 0, walked); !done)
        return std::unexpected(std::move(done.error()));
    return walked;
}

// The open folders from the input down to the one whose file is read now. Files come in walk
// order, so each folder is opened about once.
class FolderChain {
  public:
    FolderChain(const fs::path& input, const std::vector<WalkedFolder>& folders)
        : input_(input), folders_(folders) {}

    // The folder `index` open, or the operating-system error of opening it or one above it
    // (ELOOP for a link in the place of one).
    platform::OsResult<const platform::Directory*> open(std::size_t index) {
        if (!indices_.empty() && indices_.back() == index) return &open_.back();
        wanted_.clear();
        for (std::size_t at = index; at != 0; at = folders_[at].parent) wanted_.push_back(at);
        wanted_.push_back(0);
        std::reverse(wanted_.begin(), wanted_.end());
        std::size_t kept = 0;
        while (kept < indices_.size() && kept < wanted_.size() && indices_[kept] == wanted_[kept])
            ++kept;
        indices_.resize(kept);
        open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(kept), open_.end());
        for (; kept < wanted_.size(); ++kept) {
            auto folder = kept == 0 ? platform::Directory::open(input_)
                                    : open_.back().open_child(folders_[wanted_[kept]].name);
            if (!folder) return std::unexpected(folder.error());
            open_.push_back(std::move(*folder));
            indices_.push_back(wanted_[kept]);
        }
        return &open_.back();
    }

  private:
    const fs::path& input_;
    const std::vector<WalkedFolder>& folders_;
    std::vector<std::size_t> indices_;  // of the open folders, the input first
    std::vector<platform::Directory> open_;
    std::vector<std::size_t> wanted_;
};

// Walked paths end in the file's name.
std::string_view file_name(const WalkedFile& file) {
    const std::string_view text = file.path.native();
    return text.substr(text.rfind('/') + 1);
}

// The open folder of a file below the input, or why the file cannot be opened there.
std::expected<const platform::Directory*, platform::ReadFailure> folder_of(const WalkedFile& file,
                                                                           FolderChain& folders) {
    using platform::ReadFailure;
    if (!file.regular)
        return std::unexpected(ReadFailure{ReadFailure::Step::Open, platform::kNotRegularFile});
    auto folder = folders.open(file.folder);
    if (!folder) return std::unexpected(ReadFailure{ReadFailure::Step::Open, folder.error()});
    return *folder;
}

// Reads one collected file whole into `buffer` from `offset` on.
std::expected<platform::FileRead, platform::ReadFailure> read_collected(const Collection& walked,
                                                                        const WalkedFile& file,
                                                                        FolderChain& folders,
                                                                        GrowableBuffer& buffer,
                                                                        std::size_t offset) {
    if (walked.input_is_file) return platform::read_file_into(file.path, buffer, offset);
    auto folder = folder_of(file, folders);
    if (!folder) return std::unexpected(folder.error());
    return (*folder)->read_file_into(file_name(file), buffer, offset);
}

// Small files below a folder input read ahead on a few threads while the ones before them are
// packed: opening, looking at and reading many small files one after the other leaves the
// kernel's time to a single thread. Each worker reads a run of consecutive files into a slot
// of its own; the packing thread takes them in walk order, so the reports and the first
// failure in that order stay as they were, and a later file's failure is never seen before.
// Larger files are read by the packing thread straight into their places. The slots bound how
// far reading runs ahead.
class ReadAhead {
  public:
    // What reading one file ahead gave; `bytes` holds what was read.
    struct Outcome {
        std::expected<platform::FileRead, platform::ReadFailure> read;
        const std::byte* bytes = nullptr;
    };

    ReadAhead(const fs::path& input, const Collection& walked)
        : input_(input), walked_(walked), batches_((walked.files.size() + kBatch - 1) / kBatch) {
        const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
        const std::size_t threads =
            std::clamp<std::size_t>(std::min({cores - 1, kMaxThreads, batches_}), 1, kMaxThreads);
        slots_.resize(threads * kSlotsPerThread);
        for (Slot& slot : slots_) {
            slot.room = std::make_unique_for_overwrite<std::byte[]>(kBatch * kRoomPerFile);
            slot.outcomes.resize(kBatch);
        }
        try {
            workers_.reserve(threads);
            for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // Threads that cannot start leave their batches to the packing thread.
        } catch (const std::bad_alloc&) {
        }
    }

    ~ReadAhead() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& worker : workers_) worker.join();
    }

    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The outcome of file `i`, waiting for it; nothing when the file is to be read by the
    // caller. Files are taken in walk order, and the outcomes of earlier runs go with them.
    const Outcome* take(std::size_t i) {
        const std::size_t batch = i / kBatch;
        // Within a run already waited for, no worker touches its slot.
        if (batch == ready_) return outcome_of(i);
        std::unique_lock lock(mutex_);
        if (batch != taken_) {
            taken_ = batch;
            changed_.notify_all();
        }
        if (batch == here_) return nullptr;
        Slot& slot = slots_[batch % slots_.size()];
        changed_.wait(lock, [&] { return next_ == batch || (slot.batch == batch && slot.ready); });
        if (slot.batch != batch || !slot.ready) {
            // No worker got to it yet: reading it here is sooner than waiting.
            ++next_;
            here_ = batch;
            return nullptr;
        }
        ready_ = batch;
        return outcome_of(i);
    }

  private:
    static constexpr std::size_t kBatch = 64;
    // Files larger than this are left to the packing thread, which reads them into place.
    static constexpr std::size_t kLargestAhead = 64 << 10;
    static constexpr std::size_t kRoomPerFile = kLargestAhead + 1;
    static constexpr std::size_t kMaxThreads = 3;
    static constexpr std::size_t kSlotsPerThread = 3;
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    struct Slot {
        std::size_t batch = kNone;
        bool ready = false;
        std::unique_ptr<std::byte[]> room;
        std::vector<std::optional<Outcome>> outcomes;  // nothing: for the packing thread
    };

    const Outcome* outcome_of(std::size_t i) const {
        const std::optional<Outcome>& outcome =
            slots_[(i / kBatch) % slots_.size()].outcomes[i % kBatch];
        return outcome ? &*outcome : nullptr;
    }

    void work() {
        FolderChain folders(input_, walked_.folders);
        for (;;) {
            std::size_t batch = 0;
            Slot* slot = nullptr;
            {
                std::unique_lock lock(mutex_);
                // A slot is free again once the packing thread has moved past its run.
                changed_.wait(lock, [&] {
                    return stopping_ || next_ == batches_ || next_ < taken_ + slots_.size();
                });
                if (stopping_ || next_ == batches_) return;
                batch = next_++;
                slot = &slots_[batch % slots_.size()];
                slot->batch = batch;
                slot->ready = false;
            }
            read_batch(batch, *slot, folders);
            {
                std::lock_guard lock(mutex_);
                slot->ready = true;
            }
            changed_.notify_all();
        }
    }

    void read_batch(std::size_t batch, Slot& slot, FolderChain& folders) {
        using platform::ReadFailure;
        std::fill(slot.outcomes.begin(), slot.outcomes.end(), std::nullopt);
        const std::size_t first = batch * kBatch;
        const std::size_t end = std::min(first + kBatch, walked_.files.size());
        std::byte* room = slot.room.get();
        for (std::size_t i = first; i < end && !stopping_; ++i) {
            std::optional<Outcome>& outcome = slot.outcomes[i - first];
            try {
                const WalkedFile& file = walked_.files[i];
                auto folder = folder_of(file, folders);
                if (!folder) {
                    outcome.emplace(std::unexpected(folder.error()));
                    continue;
                }
                auto read =
                    (*folder)->read_file_within(file_name(file), std::span(room, kRoomPerFile));
                if (!read) {
                    outcome.emplace(std::unexpected(read.error()));
                } else if (*read) {
                    outcome.emplace(**read, room);
                    room += (*read)->size;
                }
            } catch (const std::bad_alloc&) {
                // As the packing thread's own allocation failing there.
                outcome.emplace(std::unexpected(ReadFailure{ReadFailure::Step::Memory, ENOMEM}));
                return;
            }
        }
    }

    const fs::path& input_;
    const Collection& walked_;
    const std::size_t batches_;
    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;       // the first run no one has taken to read
    std::size_t taken_ = 0;      // the run the packing thread is in
    std::size_t here_ = kNone;   // the run the packing thread reads itself
    std::size_t ready_ = kNone;  // the run last waited for, the packing thread's own
    std::atomic<bool> stopping_ = false;
    std::vector<std::thread> workers_;
};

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
        const ReadAhead::Outcome* early = ahead ? ahead->take(i) : nullptr;
        auto read = early ? early->read : read_collected(walked, file, folders, encoded, data_at);
        if (early && read) {
            // Its time is known now, and with it the length of the header before its data.
            entry.metadata.modified_unix_seconds = read->modified_unix_seconds;
            data_at = encoded.size() + encoded_entry_header_size(entry.metadata);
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
        const bool header_assumed_a_time = !early;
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
