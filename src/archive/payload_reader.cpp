// The payload reader: the archive's header, then positional decoding of the records from the
// decoded pieces as they come, with no record's size deciding what is held up front.
#include "archive/payload_reader.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include "archive/archive_error.hpp"
#include "archive/layout.hpp"
#include "core/display_path.hpp"
#include "core/utf8.hpp"
#include "platform/file_io.hpp"

namespace zembrix::archive {
namespace {

// The error for a payload that stops in the middle of a record; it reaches callers through
// record_error, which returns it at once because the source has already ended.
Error end_of_file() {
    return Error("io error: unexpected end of file");
}

// Reads exactly out.size() bytes of the archive's header.
Result<> read_header_field(platform::ReadableFile& file, std::span<std::byte> out) {
    // One read_some call with no retry: a short count counts as a failure, so a file shorter than
    // the magic or version field fails here.
    auto n = file.read_some(out);
    if (!n) return fail(os_error(n.error()));
    if (*n != out.size()) return fail("failed to fill whole buffer");
    return {};
}

}  // namespace

PayloadReader::PayloadReader(NextPiece next, MemoryBudget& budget)
    : next_(std::move(next)), budget_(budget) {}

PayloadReader::~PayloadReader() = default;

Result<std::unique_ptr<PayloadReader>> PayloadReader::open(const std::filesystem::path& path,
                                                           std::size_t lag, HeldBytes* held,
                                                           MemoryBudget& budget) {
    // An allocation that fails here ends in "out of memory", as any of the reader's.
    return catch_out_of_memory([&]() -> Result<std::unique_ptr<PayloadReader>> {
        auto opened = platform::open_for_reading(path);
        if (!opened)
            return fail(os_error_with_context("failed to open archive " + display_path(path),
                                              opened.error()));
        // Shared so that the decoder's read callback co-owns the file and keeps it open after open
        // returns, for as long as the decoder lives.
        auto file = std::make_shared<platform::ReadableFile>(std::move(*opened));
        std::array<std::byte, 4> magic;
        if (auto r = read_header_field(*file, magic); !r) return std::unexpected(r.error());
        if (magic != layout::kMagic) return fail(to_error(InvalidHeader{}));
        std::array<std::byte, 2> version_bytes;
        if (auto r = read_header_field(*file, version_bytes); !r) return std::unexpected(r.error());
        // The container version is little-endian: bytes 0x01 0x00 give version 1.
        const auto version =
            static_cast<std::uint16_t>(static_cast<unsigned>(version_bytes[0]) |
                                       (static_cast<unsigned>(version_bytes[1]) << 8));
        if (version != layout::kContainerVersion)
            return fail(to_error(UnsupportedVersion{version}));

        // The decoder pulls compressed bytes straight from the file, starting after the six header
        // bytes already read; a read failure becomes an OS error.
        auto decoder = FrameDecoder::create(
            [file](std::span<std::byte> room) -> Result<std::size_t> {
                auto n = file->read_some(room);
                if (!n) return fail(os_error(n.error()));
                return *n;
            },
            lag, held, budget);
        if (!decoder) return std::unexpected(std::move(decoder.error()));
        // next_ captures a raw pointer. This works because the reader takes ownership of the
        // decoder just below and is the only caller of next_.
        FrameDecoder* frames = decoder->get();
        std::unique_ptr<PayloadReader> reader(
            new PayloadReader([frames] { return frames->next(); }, budget));
        reader->decoder_ = std::move(*decoder);
        return reader;
    });
}

void PayloadReader::hold_through(HeldBytes* held) {
    if (decoder_) decoder_->hold_through(held);
}

HeldBytes* PayloadReader::held() const {
    return decoder_ ? decoder_->held() : nullptr;
}

std::unique_ptr<PayloadReader> PayloadReader::over(std::span<const std::byte> decoded,
                                                   MemoryBudget& budget) {
    // Held in a shared_ptr so that the copyable callback can change it. The first call hands out
    // the whole payload, and every later call gets an empty span, which the reader takes as the
    // end of the source.
    auto left = std::make_shared<std::span<const std::byte>>(decoded);
    return std::unique_ptr<PayloadReader>(new PayloadReader(
        [left]() -> Result<std::span<const std::byte>> { return std::exchange(*left, {}); },
        budget));
}

// Only the first error is stored. Every later failing call returns that stored error, so the
// reader reports one error for the rest of its life.
std::unexpected<Error> PayloadReader::failed(Error error) {
    if (!failure_) failure_ = std::move(error);
    return std::unexpected(*failure_);
}

std::unexpected<Error> PayloadReader::record_error(Error error) {
    if (failure_) return std::unexpected(*failure_);
    // zstd's errors come first: the rest of the compressed payload is decoded for them.
    while (!source_ended_) {
        auto piece = next_();
        if (!piece) return failed(std::move(piece.error()));
        if (piece->empty()) source_ended_ = true;
    }
    return failed(std::move(error));
}

std::unexpected<Error> PayloadReader::broken_rule(Error error) {
    // The first broken rule is the one reported; the rest is read for an error of reading.
    rule_ = nullptr;
    if (auto rest = finish(); !rest) return std::unexpected(std::move(rest.error()));
    return failed(std::move(error));
}

Result<> PayloadReader::next_piece() {
    if (failure_) return std::unexpected(*failure_);
    // An empty piece from next_ marks the end of the source. piece_end_ grows by each piece's
    // size, so position() equals piece_end_ minus what is left of piece_.
    while (piece_.empty()) {
        if (source_ended_) return record_error(end_of_file());
        auto piece = next_();
        if (!piece) return failed(std::move(piece.error()));
        if (piece->empty()) {
            source_ended_ = true;
            continue;
        }
        piece_ = *piece;
        piece_end_ += piece_.size();
    }
    return {};
}

// Copies across piece boundaries. For example, 8 bytes with 3 left in piece_ copies 3, fetches the
// next piece, then copies 5.
Result<> PayloadReader::read(std::span<std::byte> out) {
    while (!out.empty()) {
        if (auto r = next_piece(); !r) return r;
        const std::size_t step = std::min(out.size(), piece_.size());
        std::memcpy(out.data(), piece_.data(), step);
        piece_ = piece_.subspan(step);
        out = out.subspan(step);
    }
    return {};
}

Result<std::uint64_t> PayloadReader::u64() {
    std::array<std::byte, layout::kU64> bytes;
    if (auto r = read(bytes); !r) return std::unexpected(r.error());
    std::uint64_t v = 0;
    // Little-endian, with bytes[7] the most significant: 01 00 00 00 00 00 00 00 gives 1.
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(bytes[i]);
    return v;
}

Result<std::string> PayloadReader::text(Charge& charge) {
    auto length = u64();
    if (!length) return std::unexpected(length.error());
    // The text grows as its bytes arrive, its room charged before it is made: a length the
    // payload does not hold ends in the end of the file, and one the budget does not hold in
    // "out of memory", whatever the length says.
    std::string s;
    std::size_t charged = 0;  // the room s was given
    for (std::uint64_t left = *length; left > 0;) {
        if (auto r = next_piece(); !r) return std::unexpected(r.error());
        const std::size_t step =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, piece_.size()));
        // Worked growth for length 100 arriving in 30-byte pieces: the room goes to 30, then
        // min(100, max(60, 60)) = 60, then min(100, max(90, 120)) = 100.
        if (s.size() + step > s.capacity()) {
            // Doubling, but never past the length: while the text moves both rooms exist.
            const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(
                *length, std::max<std::uint64_t>(s.size() + step, 2 * std::uint64_t{charged})));
            // The new room is charged before reserve and the old one is given back only after it,
            // so the budget covers both buffers while the text moves. A budget or allocation
            // failure goes to failed directly, not through record_error.
            if (auto taken = charge.take(room); !taken) return failed(std::move(taken.error()));
            try {
                s.reserve(room);
            } catch (const std::exception&) {
                return failed(out_of_memory());
            }
            charge.give_back(std::exchange(charged, room));
        }
        s.append(reinterpret_cast<const char*>(piece_.data()), step);
        piece_ = piece_.subspan(step);
        left -= step;
    }
    // Invalid UTF-8 is a record error, so any decoding error later in the payload is reported
    // ahead of it.
    if (auto bad = validate_utf8(s))
        return record_error(Error("string is not valid utf8: " + bad->text()));
    return s;
}

Result<FileMetadata> PayloadReader::file_metadata(Charge& charge) {
    FileMetadata f;
    auto path = text(charge);
    if (!path) return std::unexpected(path.error());
    f.relative_path = std::move(*path);
    auto size = u64();
    if (!size) return std::unexpected(size.error());
    f.size = *size;
    std::array<std::byte, layout::kTag> tag;
    if (auto r = read(tag); !r) return std::unexpected(r.error());
    // Tag 1 means a modification time follows, and 0 means none. The stored u64 is reinterpreted
    // as a signed number of seconds.
    if (tag[0] == std::byte{1}) {
        auto time = u64();
        if (!time) return std::unexpected(time.error());
        f.modified_unix_seconds = static_cast<std::int64_t>(*time);
    } else if (tag[0] != std::byte{0}) {
        return record_error(Error("tag for enum is not valid, found " +
                                  std::to_string(static_cast<unsigned>(tag[0]))));
    }
    // The 32-byte digest follows the optional time as raw bytes.
    if (auto r = read(std::as_writable_bytes(std::span(f.sha256))); !r)
        return std::unexpected(r.error());
    return f;
}

Result<ArchiveMetadata> PayloadReader::read_head(bool keep_files, const FileVisitor& each_file) {
    ArchiveMetadata m;
    std::array<std::byte, layout::kU16> version;
    if (auto r = read(version); !r) return std::unexpected(r.error());
    m.version = static_cast<std::uint16_t>(static_cast<unsigned>(version[0]) |
                                           (static_cast<unsigned>(version[1]) << 8));
    // The algorithm name stays charged after the call, since the returned metadata keeps it.
    Charge algorithm_charge(budget_);
    auto algorithm = text(algorithm_charge);
    if (!algorithm) return std::unexpected(algorithm.error());
    algorithm_charge.keep();
    m.algorithm = std::move(*algorithm);
    auto original = u64();
    if (!original) return std::unexpected(original.error());
    m.original_size = *original;
    auto compressed = u64();
    if (!compressed) return std::unexpected(compressed.error());
    m.compressed_size = *compressed;
    auto count = u64();
    if (!count) return std::unexpected(count.error());
    for (std::uint64_t i = 0; i < *count; ++i) {
        // Each record gets its own charge. Its destructor gives the path's room back at the end of
        // the iteration unless keep() is called.
        Charge charge(budget_);
        auto f = file_metadata(charge);
        if (!f) return std::unexpected(f.error());
        if (each_file) each_file(*f);
        // A path not kept is given back at once.
        if (!keep_files) continue;
        // The element and the room a growing list keeps beside it.
        if (auto taken = charge.take(2 * sizeof(FileMetadata)); !taken)
            return failed(std::move(taken.error()));
        try {
            m.files.push_back(std::move(*f));
        } catch (const std::bad_alloc&) {
            return failed(out_of_memory());
        }
        charge.keep();
    }
    // The entries' count follows the files list. head_read_ lets finish skip the head when it has
    // already been read.
    auto entries = u64();
    if (!entries) return std::unexpected(entries.error());
    entry_count_ = *entries;
    head_read_ = true;
    return m;
}

Result<> PayloadReader::skip_data() {
    while (data_left_ > 0) {
        // next_data caps each piece at data_left_, so this loop stops exactly at the end of the
        // current entry's data.
        auto piece = next_data();
        if (!piece) return std::unexpected(piece.error());
    }
    return {};
}

Result<> PayloadReader::drain() {
    // Drops any unread bytes and pulls pieces until the source ends, so every remaining frame is
    // decoded and its errors come out.
    piece_ = {};
    while (!source_ended_) {
        auto piece = next_();
        if (!piece) return failed(std::move(piece.error()));
        if (piece->empty()) source_ended_ = true;
    }
    return {};
}

Result<std::optional<EntryHeader>> PayloadReader::next_entry() {
    if (failure_) return std::unexpected(*failure_);
    if (auto r = skip_data(); !r) return std::unexpected(r.error());
    // entries_done_ stops the drain from running more than once when next_entry is called again
    // after the last entry.
    if (next_index_ == entry_count_) {
        // Whatever follows the entries is not looked at, but its frames must decode.
        if (!entries_done_) {
            if (auto r = drain(); !r) return std::unexpected(r.error());
            entries_done_ = true;
        }
        return std::nullopt;
    }
    EntryHeader header;
    header.index = next_index_;
    // The entry's path is charged to the header's own charge, which is released with the header.
    header.charge = Charge(budget_);
    auto metadata = file_metadata(header.charge);
    if (!metadata) return std::unexpected(metadata.error());
    header.metadata = std::move(*metadata);
    auto size = u64();
    if (!size) return std::unexpected(size.error());
    header.data_size = *size;
    // Bounds next_data and skip_data to this entry's data.
    data_left_ = *size;
    ++next_index_;
    // next_index_ has already advanced, so a broken rule's finish goes on from the next entry.
    if (rule_)
        if (auto held = rule_(header); !held) return broken_rule(std::move(held.error()));
    return header;
}

Result<DataPiece> PayloadReader::next_data() {
    if (failure_) return std::unexpected(*failure_);
    // With no data left, an empty piece is returned whose end is the current position.
    if (data_left_ == 0) return DataPiece{{}, piece_end_ - piece_.size()};
    if (auto r = next_piece(); !r) return std::unexpected(r.error());
    const std::size_t step =
        static_cast<std::size_t>(std::min<std::uint64_t>(data_left_, piece_.size()));
    // For example, with data_left_ 10 and a 4-byte piece ending at position 104, this returns
    // those 4 bytes with end 104 and leaves data_left_ at 6.
    DataPiece piece{piece_.first(step), 0};
    piece_ = piece_.subspan(step);
    piece.end = piece_end_ - piece_.size();
    data_left_ -= step;
    return piece;
}

Result<> PayloadReader::finish() {
    if (failure_) return std::unexpected(*failure_);
    if (!head_read_) {
        // The head is read without keeping its files, only so that the entries after it can be
        // reached.
        if (auto head = read_head(false); !head) return std::unexpected(head.error());
    }
    for (;;) {
        // Each call skips the previous entry's data; the last call drains the rest of the payload.
        auto entry = next_entry();
        if (!entry) return std::unexpected(entry.error());
        if (!*entry) return {};
    }
}

}  // namespace zembrix::archive
