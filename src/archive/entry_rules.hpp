// The rules an archive is held to by every reader that acts on it or says what it holds
// (verify, unpack, info, the window's archive information, the desktop's inspection), so that
// they agree on which archives are sound and none says "OK" of what unpack then refuses.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "archive/budget.hpp"
#include "archive/payload_reader.hpp"
#include "archive/records.hpp"
#include "core/error.hpp"

namespace zembrix::archive {

class ArchiveRules {
  public:
    // Reads the head of the archive in `reader` and holds it to the rules the head decides, in
    // this order: the version, then the algorithm (validate_metadata); each record of the
    // files list in turn, its path (PathTraversal) and then its place among the records before
    // it (DuplicatePath, FileAndFolder; places compared by the names unpack joins, byte for
    // byte); then one record per entry (FilesListMismatch, naming the first record without an
    // entry or the first entry without a record). From then on `reader` holds each entry it
    // reads to its record, every field equal (FilesListMismatch), and its size field to the
    // length of its data (HashMismatch). A broken rule is returned once the rest of the
    // archive has been read, after any error of reading met there.
    // The records are kept, counted against `budget`, until their entries have been held to
    // them, or with `keep_files` until take_metadata. The rules must outlive the reader's
    // reading.
    static Result<std::unique_ptr<ArchiveRules>> read_head(PayloadReader& reader,
                                                           MemoryBudget& budget,
                                                           bool keep_files = false);

    // The metadata with its files list, kept with `keep_files`, once the reader has read to
    // the end; "out of memory" when the list does not fit the budget.
    Result<ArchiveMetadata> take_metadata();

    ~ArchiveRules();
    ArchiveRules(const ArchiveRules&) = delete;
    ArchiveRules& operator=(const ArchiveRules&) = delete;

  private:
    struct State;
    explicit ArchiveRules(std::unique_ptr<State> state);
    Result<> check_entry(const EntryHeader& header);

    std::unique_ptr<State> state_;
};

namespace detail {

// The hash by which places are looked up: of a name below the place `parent`.
using PlaceHash = std::uint64_t (*)(std::uint32_t parent, std::string_view name);
// The keyed hash read_head uses.
std::uint64_t keyed_place_hash(std::uint32_t parent, std::string_view name);

// The files list's paths and places, in list order (the middle of read_head's checks): the
// first broken rule, or "out of memory" when its index of places does not fit `budget`, which
// gets back what the index took. Places with equal hashes are told apart by their names.
Result<> check_places(std::span<const FileMetadata> files, MemoryBudget& budget,
                      PlaceHash hash = keyed_place_hash);

}  // namespace detail
}  // namespace zembrix::archive
