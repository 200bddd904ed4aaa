// The rules of an archive: its files list's paths and places checked through an index of the
// places they make (each a name below a folder, found by a keyed hash and told apart by its
// names), the count of records against the entries, and each entry against its record.
#include "archive/entry_rules.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_error.hpp"
#include "archive/entry_components.hpp"
#include "archive/metadata.hpp"
#include "core/siphash.hpp"

namespace zembrix::archive {
namespace {

enum class PlaceKind : std::uint32_t { Folder, File };

// The places that paths make below a destination: a node for each folder and each file, its
// name and the folder it is in, so two paths meet exactly where unpack would join them to one
// place. The nodes are found through an open-addressed table of their hashes; a hash that
// matches is confirmed by the node's own name and folder, so equal hashes never join places.
// What it holds is taken from the budget as it grows and given back at its end.
class PlaceIndex {
  public:
    static constexpr std::uint32_t kTop = std::numeric_limits<std::uint32_t>::max();
    struct Place {
        std::uint32_t id;
        PlaceKind kind;
        bool added;
    };

    PlaceIndex(MemoryBudget& budget, detail::PlaceHash hash) : budget_(budget), hash_(hash) {}
    ~PlaceIndex() { budget_.give_back(taken_); }
    PlaceIndex(const PlaceIndex&) = delete;
    PlaceIndex& operator=(const PlaceIndex&) = delete;

    // The place `name` below `parent` (kTop: the destination), added as a `kind` when new.
    Result<Place> enter(std::uint32_t parent, std::string_view name, PlaceKind kind);

  private:
    // Names point into the files list, which outlives the index.
    struct Node {
        const char* name;
        std::size_t length;
        std::uint32_t parent;
        PlaceKind kind;
    };
    static constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();
    // The node and the low bits of its hash, which place it in the table whatever its size.
    struct Slot {
        std::uint32_t node = kEmpty;
        std::uint32_t tag = 0;
    };
    static std::size_t home(std::uint32_t tag, std::size_t size) {
        return static_cast<std::size_t>((std::uint64_t{tag} * size) >> 32);
    }

    Result<> take(std::uint64_t bytes);
    void give_back(std::uint64_t bytes);
    Result<> resize_table(std::size_t size);
    Result<> reserve_nodes(std::size_t size);

    MemoryBudget& budget_;
    detail::PlaceHash hash_;
    std::uint64_t taken_ = 0;
    std::vector<Node> nodes_;
    // Linear probing: a look-up for a new name scans some 1 / (1 - filled)^2 / 2 slots, which
    // lie together; doubled once this share of them is in use.
    static constexpr double kMostFilled = 0.75;
    std::vector<Slot> slots_;
};

Result<> PlaceIndex::take(std::uint64_t bytes) {
    if (auto taken = budget_.take(bytes); !taken) return taken;
    taken_ += bytes;
    return {};
}

void PlaceIndex::give_back(std::uint64_t bytes) {
    budget_.give_back(bytes);
    taken_ -= bytes;
}

Result<> PlaceIndex::resize_table(std::size_t size) {
    if (auto taken = take(size * sizeof(Slot)); !taken) return taken;
    std::vector<Slot> resized(size);
    for (const Slot& slot : slots_) {
        if (slot.node == kEmpty) continue;
        std::size_t at = home(slot.tag, size);
        while (resized[at].node != kEmpty) at = at + 1 == size ? 0 : at + 1;
        resized[at] = slot;
    }
    give_back(slots_.size() * sizeof(Slot));
    slots_ = std::move(resized);
    return {};
}

Result<> PlaceIndex::reserve_nodes(std::size_t size) {
    const std::size_t old = nodes_.capacity();
    if (auto taken = take(size * sizeof(Node)); !taken) return taken;
    nodes_.reserve(size);
    give_back(old * sizeof(Node));
    return {};
}

Result<PlaceIndex::Place> PlaceIndex::enter(std::uint32_t parent, std::string_view name,
                                            PlaceKind kind) {
    if (static_cast<double>(nodes_.size() + 1) > kMostFilled * static_cast<double>(slots_.size()))
        if (auto grown = resize_table(std::max<std::size_t>(1024, 2 * slots_.size())); !grown)
            return std::unexpected(std::move(grown.error()));
    const auto tag = static_cast<std::uint32_t>(hash_(parent, name));
    const std::size_t size = slots_.size();
    std::size_t at = home(tag, size);
    for (; slots_[at].node != kEmpty; at = at + 1 == size ? 0 : at + 1) {
        if (slots_[at].tag != tag) continue;
        const Node& node = nodes_[slots_[at].node];
        if (node.parent == parent && std::string_view(node.name, node.length) == name)
            return Place{slots_[at].node, node.kind, false};
    }
    // Ids stay below the markers.
    if (nodes_.size() >= kEmpty - 1) return fail(out_of_memory());
    if (nodes_.size() == nodes_.capacity())
        if (auto grown = reserve_nodes(std::max<std::size_t>(1024, 2 * nodes_.capacity())); !grown)
            return std::unexpected(std::move(grown.error()));
    const auto id = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back(Node{name.data(), name.size(), parent, kind});
    slots_[at] = Slot{id, tag};
    return Place{id, kind, true};
}

// The folders of the previous path and their places, down to this depth: paths listed in walk
// order mostly share their folders with the one before, which then need no look-up.
constexpr std::size_t kRememberedFolders = 64;

// Each path of a files list held, in list order, to the traversal rule and then to its place
// among the paths before it. The paths must outlive the checker, which points into them.
class PlaceChecker {
  public:
    PlaceChecker(MemoryBudget& budget, detail::PlaceHash hash) : index_(budget, hash) {
        previous_.reserve(kRememberedFolders);
    }
    Result<> add(std::string_view path);

  private:
    PlaceIndex index_;
    std::vector<std::pair<std::string_view, std::uint32_t>> previous_;
};

Result<> PlaceChecker::add(std::string_view path) {
    if (auto valid = check_entry_path(path); !valid) return valid;
    // Every name but the last is a folder; the last is the file.
    std::uint32_t folder = PlaceIndex::kTop;
    std::size_t depth = 0;
    std::optional<std::string_view> last;
    EntryComponents split(path);
    while (const auto component = split.next()) {
        if (component->kind != ComponentKind::Name) continue;
        if (last) {
            if (depth < previous_.size() && previous_[depth].first == *last) {
                folder = previous_[depth].second;
            } else {
                auto place = index_.enter(folder, *last, PlaceKind::Folder);
                if (!place) return std::unexpected(std::move(place.error()));
                if (place->kind == PlaceKind::File)
                    return fail(to_error(FileAndFolder{std::string(path)}));
                folder = place->id;
                if (depth < previous_.size()) previous_.resize(depth);
                if (depth < kRememberedFolders) previous_.emplace_back(*last, folder);
            }
            ++depth;
        }
        last = component->text;
    }
    if (depth < previous_.size()) previous_.resize(depth);
    auto place = index_.enter(folder, *last, PlaceKind::File);
    if (!place) return std::unexpected(std::move(place.error()));
    if (!place->added) {
        if (place->kind == PlaceKind::File) return fail(to_error(DuplicatePath{std::string(path)}));
        return fail(to_error(FileAndFolder{std::string(path)}));
    }
    return {};
}

// The records of a files list, each its fields and then its path in one run of bytes, in
// chunks that never move (the places point into them): far less than a list of records, with
// no room kept for growing and no allocation per path. Read back in order as the entries are
// held to them, each chunk let go once read, unless the records are kept for a list of them
// at the end. What it holds is taken from the budget and given back.
class RecordStore {
  public:
    RecordStore(MemoryBudget& budget, bool keep) : budget_(budget), keep_(keep) {}
    ~RecordStore() { budget_.give_back(taken_); }
    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;

    // Keeps `file`: its path as kept, or "out of memory".
    Result<std::string_view> add(const FileMetadata& file);
    std::uint64_t count() const { return count_; }
    // Whether the next record, in order, has every field of `file`.
    bool next_is(const FileMetadata& file);
    // The path of the record `index` places after the next one.
    std::string path_after(std::uint64_t index) const;
    // Every record, in order, as a list counted against the budget: what it was kept for.
    Result<std::vector<FileMetadata>> take_list();

  private:
    struct Fields {
        std::uint64_t path_size;
        std::uint64_t size;
        std::int64_t time;
        bool has_time;
        Digest sha256;
    };
    struct Chunk {
        std::unique_ptr<std::byte[]> bytes;
        std::size_t size = 0;
        std::size_t used = 0;
    };
    static constexpr std::size_t kFirstChunk = std::size_t{64} << 10;
    static constexpr std::size_t kLargestChunk = std::size_t{1} << 20;

    // The fields and the path of the record at `at` in `chunk`.
    static std::pair<Fields, std::string_view> record_at(const Chunk& chunk, std::size_t at);
    void let_go_of_first();

    MemoryBudget& budget_;
    bool keep_;
    std::uint64_t taken_ = 0;
    std::deque<Chunk> chunks_;
    std::size_t read_chunk_ = 0;  // where the next record lies
    std::size_t read_at_ = 0;
    std::uint64_t count_ = 0;
};

Result<std::string_view> RecordStore::add(const FileMetadata& file) {
    const std::size_t need = sizeof(Fields) + file.relative_path.size();
    if (chunks_.empty() || chunks_.back().size - chunks_.back().used < need) {
        const std::size_t grown =
            chunks_.empty() ? kFirstChunk : std::min(2 * chunks_.back().size, kLargestChunk);
        const std::size_t size = std::max(grown, need);
        if (auto taken = budget_.take(size); !taken) return std::unexpected(taken.error());
        taken_ += size;
        chunks_.push_back(Chunk{std::make_unique_for_overwrite<std::byte[]>(size), size, 0});
    }
    Chunk& chunk = chunks_.back();
    const Fields fields{file.relative_path.size(), file.size,
                        file.modified_unix_seconds.value_or(0),
                        file.modified_unix_seconds.has_value(), file.sha256};
    std::byte* at = chunk.bytes.get() + chunk.used;
    std::memcpy(at, &fields, sizeof fields);
    std::memcpy(at + sizeof fields, file.relative_path.data(), file.relative_path.size());
    chunk.used += need;
    ++count_;
    return std::string_view(reinterpret_cast<const char*>(at + sizeof fields),
                            file.relative_path.size());
}

std::pair<RecordStore::Fields, std::string_view> RecordStore::record_at(const Chunk& chunk,
                                                                        std::size_t at) {
    Fields fields;
    std::memcpy(&fields, chunk.bytes.get() + at, sizeof fields);
    return {fields,
            std::string_view(reinterpret_cast<const char*>(chunk.bytes.get()) + at + sizeof fields,
                             static_cast<std::size_t>(fields.path_size))};
}

void RecordStore::let_go_of_first() {
    budget_.give_back(chunks_.front().size);
    taken_ -= chunks_.front().size;
    chunks_.pop_front();
}

bool RecordStore::next_is(const FileMetadata& file) {
    if (read_chunk_ == chunks_.size()) return false;
    const auto [fields, path] = record_at(chunks_[read_chunk_], read_at_);
    const bool same = path == file.relative_path && fields.size == file.size &&
                      fields.has_time == file.modified_unix_seconds.has_value() &&
                      (!fields.has_time || fields.time == *file.modified_unix_seconds) &&
                      fields.sha256 == file.sha256;
    read_at_ += sizeof fields + path.size();
    if (read_at_ == chunks_[read_chunk_].used) {
        read_at_ = 0;
        if (keep_) {
            ++read_chunk_;
        } else {
            let_go_of_first();
        }
    }
    return same;
}

std::string RecordStore::path_after(std::uint64_t index) const {
    std::size_t at = read_at_;
    for (std::size_t c = read_chunk_; c < chunks_.size(); ++c, at = 0) {
        for (; at < chunks_[c].used; --index) {
            const auto [fields, path] = record_at(chunks_[c], at);
            if (index == 0) return std::string(path);
            at += sizeof fields + path.size();
        }
    }
    return std::string();
}

Result<std::vector<FileMetadata>> RecordStore::take_list() {
    // The list is made exactly as long as it must be, as the chunks are let go.
    if (auto taken = budget_.take(count_ * sizeof(FileMetadata)); !taken)
        return std::unexpected(taken.error());
    std::vector<FileMetadata> files;
    files.reserve(static_cast<std::size_t>(count_));
    while (!chunks_.empty()) {
        for (std::size_t at = 0; at < chunks_.front().used;) {
            const auto [fields, path] = record_at(chunks_.front(), at);
            // Its path, counted whether or not it fits within the element.
            if (auto taken = budget_.take(path.size()); !taken)
                return std::unexpected(taken.error());
            FileMetadata& file = files.emplace_back();
            file.relative_path = path;
            file.size = fields.size;
            if (fields.has_time) file.modified_unix_seconds = fields.time;
            file.sha256 = fields.sha256;
            at += sizeof fields + path.size();
        }
        let_go_of_first();
    }
    read_chunk_ = read_at_ = 0;
    return files;
}

}  // namespace

namespace detail {

std::uint64_t keyed_place_hash(std::uint32_t parent, std::string_view name) {
    SipHasher hasher(process_sip_key());
    const std::array<std::byte, 4> folder{std::byte(parent & 0xff), std::byte((parent >> 8) & 0xff),
                                          std::byte((parent >> 16) & 0xff),
                                          std::byte(parent >> 24)};
    hasher.update(folder);
    hasher.update(std::as_bytes(std::span(name.data(), name.size())));
    return hasher.finish();
}

Result<> check_places(std::span<const FileMetadata> files, MemoryBudget& budget, PlaceHash hash) {
    PlaceChecker places(budget, hash);
    for (const FileMetadata& file : files)
        if (auto placed = places.add(file.relative_path); !placed) return placed;
    return {};
}

}  // namespace detail

struct ArchiveRules::State {
    State(MemoryBudget& budget, bool keep_files) : records(budget, keep_files) {}
    RecordStore records;
    ArchiveMetadata metadata;  // without its files
};

ArchiveRules::ArchiveRules(std::unique_ptr<State> state) : state_(std::move(state)) {}
ArchiveRules::~ArchiveRules() = default;

Result<std::unique_ptr<ArchiveRules>> ArchiveRules::read_head(PayloadReader& reader,
                                                              MemoryBudget& budget,
                                                              bool keep_files) {
    auto state = std::make_unique<State>(budget, keep_files);
    RecordStore& records = state->records;
    // The first rule the files list breaks; the records after it are not kept.
    std::optional<Error> broken_list;
    auto head = [&] {
        PlaceChecker places(budget, detail::keyed_place_hash);
        return reader.read_head(false, [&](const FileMetadata& file) {
            if (broken_list) return;
            auto kept = records.add(file);
            if (!kept) {
                broken_list = std::move(kept.error());
            } else if (auto placed = places.add(*kept); !placed) {
                broken_list = std::move(placed.error());
            }
        });
    }();
    if (!head) return std::unexpected(std::move(head.error()));
    if (broken_list && *broken_list == out_of_memory()) return std::unexpected(*broken_list);
    // The archive's own errors of reading come first: the rest is read for them.
    const auto broken = [&](Error error) -> std::unexpected<Error> {
        if (auto rest = reader.finish(); !rest) return std::unexpected(std::move(rest.error()));
        return std::unexpected(std::move(error));
    };
    if (auto valid = validate_metadata(*head); !valid) return broken(std::move(valid.error()));
    if (broken_list) return broken(std::move(*broken_list));
    const std::uint64_t count = reader.entry_count();
    if (records.count() > count)
        return broken(to_error(FilesListMismatch{records.path_after(count)}));
    if (records.count() < count) {
        // The first entry without a record is named: the entries are read as far as it.
        std::string unlisted;
        for (;;) {
            auto entry = reader.next_entry();
            if (!entry) return std::unexpected(std::move(entry.error()));
            if (!*entry) break;
            if ((*entry)->index == records.count()) {
                unlisted = std::move((*entry)->metadata.relative_path);
                break;
            }
        }
        return broken(to_error(FilesListMismatch{std::move(unlisted)}));
    }
    state->metadata = std::move(*head);
    std::unique_ptr<ArchiveRules> rules(new ArchiveRules(std::move(state)));
    reader.hold_entries_to(
        [held = rules.get()](const EntryHeader& header) { return held->check_entry(header); });
    return rules;
}

Result<> ArchiveRules::check_entry(const EntryHeader& header) {
    const FileMetadata& entry = header.metadata;
    if (!state_->records.next_is(entry))
        return fail(to_error(FilesListMismatch{entry.relative_path}));
    if (header.data_size != entry.size) return fail(to_error(HashMismatch{entry.relative_path}));
    return {};
}

Result<ArchiveMetadata> ArchiveRules::take_metadata() {
    auto files = state_->records.take_list();
    if (!files) return std::unexpected(std::move(files.error()));
    ArchiveMetadata metadata = std::move(state_->metadata);
    metadata.files = std::move(*files);
    return metadata;
}

}  // namespace zembrix::archive
