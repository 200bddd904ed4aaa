// The rules of an archive: its files list's paths and places checked through an index of the
// places they make (each a name below a folder, found by a keyed hash and told apart by its
// names), the count of records against the entries, and each entry against its record.
#include "archive/entry_rules.hpp"

#include <array>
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
    // The node and the low bits of its hash, which place it in the table as it grows.
    struct Slot {
        std::uint32_t node = kEmpty;
        std::uint32_t tag = 0;
    };

    Result<> take(std::uint64_t bytes);
    void give_back(std::uint64_t bytes);
    Result<> grow_table();
    Result<> grow_nodes();

    MemoryBudget& budget_;
    detail::PlaceHash hash_;
    std::uint64_t taken_ = 0;
    std::vector<Node> nodes_;
    std::vector<Slot> slots_;  // a power of two, at most three quarters in use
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

Result<> PlaceIndex::grow_table() {
    const std::size_t size = slots_.empty() ? 1024 : 2 * slots_.size();
    if (auto taken = take(size * sizeof(Slot)); !taken) return taken;
    std::vector<Slot> grown(size);
    const std::size_t mask = size - 1;
    for (const Slot& slot : slots_) {
        if (slot.node == kEmpty) continue;
        std::size_t at = slot.tag & mask;
        while (grown[at].node != kEmpty) at = (at + 1) & mask;
        grown[at] = slot;
    }
    give_back(slots_.size() * sizeof(Slot));
    slots_ = std::move(grown);
    return {};
}

Result<> PlaceIndex::grow_nodes() {
    const std::size_t old = nodes_.capacity();
    const std::size_t size = old == 0 ? 1024 : 2 * old;
    if (auto taken = take(size * sizeof(Node)); !taken) return taken;
    nodes_.reserve(size);
    give_back(old * sizeof(Node));
    return {};
}

Result<PlaceIndex::Place> PlaceIndex::enter(std::uint32_t parent, std::string_view name,
                                            PlaceKind kind) {
    if (4 * (nodes_.size() + 1) > 3 * slots_.size())
        if (auto grown = grow_table(); !grown) return std::unexpected(std::move(grown.error()));
    const auto tag = static_cast<std::uint32_t>(hash_(parent, name));
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = tag & mask;
    for (; slots_[at].node != kEmpty; at = (at + 1) & mask) {
        if (slots_[at].tag != tag) continue;
        const Node& node = nodes_[slots_[at].node];
        if (node.parent == parent && std::string_view(node.name, node.length) == name)
            return Place{slots_[at].node, node.kind, false};
    }
    // Ids stay below the markers.
    if (nodes_.size() >= kEmpty - 1) return fail(out_of_memory());
    if (nodes_.size() == nodes_.capacity())
        if (auto grown = grow_nodes(); !grown) return std::unexpected(std::move(grown.error()));
    const auto id = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back(Node{name.data(), name.size(), parent, kind});
    slots_[at] = Slot{id, tag};
    return Place{id, kind, true};
}

// The folders of the previous path and their places, down to this depth: paths listed in walk
// order mostly share their folders with the one before, which then need no look-up.
constexpr std::size_t kRememberedFolders = 64;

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
    PlaceIndex index(budget, hash);
    std::vector<std::pair<std::string_view, std::uint32_t>> previous;
    previous.reserve(kRememberedFolders);
    for (const FileMetadata& file : files) {
        const std::string& path = file.relative_path;
        if (auto valid = check_entry_path(path); !valid) return valid;
        // Every name but the last is a folder; the last is the file.
        std::uint32_t folder = PlaceIndex::kTop;
        std::size_t depth = 0;
        std::optional<std::string_view> last;
        EntryComponents split(path);
        while (const auto component = split.next()) {
            if (component->kind != ComponentKind::Name) continue;
            if (last) {
                if (depth < previous.size() && previous[depth].first == *last) {
                    folder = previous[depth].second;
                } else {
                    auto place = index.enter(folder, *last, PlaceKind::Folder);
                    if (!place) return std::unexpected(std::move(place.error()));
                    if (place->kind == PlaceKind::File) return fail(to_error(FileAndFolder{path}));
                    folder = place->id;
                    if (depth < previous.size()) previous.resize(depth);
                    if (depth < kRememberedFolders) previous.emplace_back(*last, folder);
                }
                ++depth;
            }
            last = component->text;
        }
        if (depth < previous.size()) previous.resize(depth);
        auto place = index.enter(folder, *last, PlaceKind::File);
        if (!place) return std::unexpected(std::move(place.error()));
        if (!place->added) {
            if (place->kind == PlaceKind::File) return fail(to_error(DuplicatePath{path}));
            return fail(to_error(FileAndFolder{path}));
        }
    }
    return {};
}

}  // namespace detail

Result<std::unique_ptr<ArchiveRules>> ArchiveRules::read_head(PayloadReader& reader,
                                                              MemoryBudget& budget) {
    auto metadata = reader.read_head(true);
    if (!metadata) return std::unexpected(std::move(metadata.error()));
    // The archive's own errors of reading come first: the rest is read for them.
    const auto broken = [&](Error error) -> std::unexpected<Error> {
        if (auto rest = reader.finish(); !rest) return std::unexpected(std::move(rest.error()));
        return std::unexpected(std::move(error));
    };
    if (auto valid = validate_metadata(*metadata); !valid) return broken(std::move(valid.error()));
    const std::vector<FileMetadata>& files = metadata->files;
    if (auto placed = detail::check_places(files, budget); !placed) {
        if (placed.error() == out_of_memory()) return std::unexpected(std::move(placed.error()));
        return broken(std::move(placed.error()));
    }
    const std::uint64_t count = reader.entry_count();
    if (files.size() > count)
        return broken(to_error(FilesListMismatch{files[count].relative_path}));
    if (files.size() < count) {
        // The first entry without a record is named: the entries are read as far as it.
        std::string unlisted;
        for (;;) {
            auto entry = reader.next_entry();
            if (!entry) return std::unexpected(std::move(entry.error()));
            if (!*entry) break;
            if ((*entry)->index == files.size()) {
                unlisted = std::move((*entry)->metadata.relative_path);
                break;
            }
        }
        return broken(to_error(FilesListMismatch{std::move(unlisted)}));
    }
    std::unique_ptr<ArchiveRules> rules(new ArchiveRules(std::move(*metadata)));
    reader.hold_entries_to(
        [held = rules.get()](const EntryHeader& header) { return held->check_entry(header); });
    return rules;
}

Result<> ArchiveRules::check_entry(const EntryHeader& header) const {
    const FileMetadata& entry = header.metadata;
    if (header.index >= metadata_.files.size() || entry != metadata_.files[header.index])
        return fail(to_error(FilesListMismatch{entry.relative_path}));
    if (header.data_size != entry.size) return fail(to_error(HashMismatch{entry.relative_path}));
    return {};
}

}  // namespace zembrix::archive
