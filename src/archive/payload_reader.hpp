// The one reader of an archive: the header checks, then the payload as a stream of records
// that the operations pull one after another (the head with its files list, then each entry's
// header and its data in pieces), decoded as they are asked for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "archive/budget.hpp"
#include "archive/frame_decoder.hpp"
#include "archive/records.hpp"
#include "core/error.hpp"

namespace zembrix::archive {

// An entry's metadata and the length of its data, which follows. Its path is charged to the
// reader's budget until the header ends, with whatever its holders keep beside it.
struct EntryHeader {
    std::uint64_t index = 0;
    FileMetadata metadata;
    std::uint64_t data_size = 0;
    Charge charge;
};

// Some of an entry's data: bytes valid until the readers' HeldBytes has released the payload
// position `end` (or, without one, until the next call), which follows them.
struct DataPiece {
    std::span<const std::byte> bytes;  // empty once the entry's data has ended
    std::uint64_t end = 0;
};

// Reading fails with the first error that the whole archive's reading meets, in the order of
// the reader's steps: opening, the header, then zstd's errors anywhere in the compressed
// payload before any error of its records. So a record that cannot be decoded is reported
// only once the rest of the payload has been decoded too, and every error a call returns is
// the archive's own; a failed reader keeps returning it.
class PayloadReader {
  public:
    // Opens the archive at `path` and checks its magic and container version. `lag` is the
    // room for data that readers still work on once it is handed out, `held` tells where they
    // are (none: each piece is read before the next is asked for); the decoder's memory and
    // every text read count against `budget`, which must outlive the reader.
    static Result<std::unique_ptr<PayloadReader>> open(const std::filesystem::path& path,
                                                       std::size_t lag, HeldBytes* held,
                                                       MemoryBudget& budget);
    // Reads an already decoded payload.
    static std::unique_ptr<PayloadReader> over(std::span<const std::byte> decoded,
                                               MemoryBudget& budget);

    // The metadata with its files list, which is kept only when `keep_files`, and then the
    // entries' count. What the metadata keeps stays taken from the budget. `each_file`, when
    // given, is handed each record of the files list as it is read.
    using FileVisitor = std::function<void(const FileMetadata&)>;
    Result<ArchiveMetadata> read_head(bool keep_files, const FileVisitor& each_file = {});
    std::uint64_t entry_count() const { return entry_count_; }

    // The next entry's header; nothing after the last one, once everything after it has been
    // decoded. Any data of the entry before that was not read is skipped.
    Result<std::optional<EntryHeader>> next_entry();
    // The next piece of the current entry's data.
    Result<DataPiece> next_data();

    // Reads what is left, records and frames alike, and returns the first error of reading
    // met anywhere in the archive.
    Result<> finish();

    // The budget its texts are charged to.
    MemoryBudget& budget() const { return budget_; }
    // The payload position of the next byte to be read.
    std::uint64_t position() const { return piece_end_ - piece_.size(); }
    // Who tells the decoder where its readers are from now on (PayloadReader::open's `held`).
    void hold_through(HeldBytes* held);
    HeldBytes* held() const;

    // From now on each entry's header is held to `rule` as it is read. A broken rule is the
    // archive's fault, returned by the call that read the entry once the rest of the archive
    // has been read: an error of reading anywhere comes first.
    using EntryRule = std::function<Result<>(const EntryHeader&)>;
    void hold_entries_to(EntryRule rule) { rule_ = std::move(rule); }

    ~PayloadReader();
    PayloadReader(const PayloadReader&) = delete;
    PayloadReader& operator=(const PayloadReader&) = delete;

  private:
    using NextPiece = std::function<Result<std::span<const std::byte>>()>;
    PayloadReader(NextPiece next, MemoryBudget& budget);

    // A record could not be decoded: the error, unless the rest of the payload holds one of
    // zstd's, which comes first.
    std::unexpected<Error> record_error(Error error);
    std::unexpected<Error> failed(Error error);
    std::unexpected<Error> broken_rule(Error error);
    Result<> next_piece();
    Result<> read(std::span<std::byte> out);
    Result<std::uint64_t> u64();
    Result<std::string> text(Charge& charge);
    Result<FileMetadata> file_metadata(Charge& charge);
    Result<> skip_data();
    Result<> drain();

    NextPiece next_;
    MemoryBudget& budget_;
    std::unique_ptr<FrameDecoder> decoder_;
    std::span<const std::byte> piece_;
    std::uint64_t piece_end_ = 0;  // payload position after piece_
    bool source_ended_ = false;
    std::optional<Error> failure_;
    EntryRule rule_;

    std::uint64_t entry_count_ = 0;
    std::uint64_t next_index_ = 0;
    std::uint64_t data_left_ = 0;
    bool head_read_ = false;
    bool entries_done_ = false;
};

}  // namespace zembrix::archive
