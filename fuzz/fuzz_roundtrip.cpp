// Builds records from arbitrary bytes, encodes and compresses them (as pack does, and through
// the writer with segment sizes and threads the input chooses), decompresses and decodes:
// everything must come back, with the stored compressed size the frame's real length.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/format.hpp"
#include "archive/payload_writer.hpp"

namespace {

using namespace zembrix;
using namespace zembrix::archive;

// Reads the fuzz bytes as a cursor that moves only forward; a read past the end gives zero instead
// of failing, so short inputs still build whole options and records.
class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ == size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Little-endian: the bytes 0x34 then 0x12 with `bytes` of 2 give 0x1234, and bytes missing at
    // the end count as zero.
    std::uint64_t number(int bytes) {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= std::uint64_t{byte()} << (8 * i);
        return v;
    }
    // Clamps `n` to what is left, so `at_` never passes `size_`; the span points into the fuzz
    // input itself.
    std::span<const std::byte> take(std::size_t n) {
        n = std::min(n, size_ - at_);
        const auto* p = reinterpret_cast<const std::byte*>(data_ + at_);
        at_ += n;
        return {p, n};
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Each pass reads the path-length byte while input remains, so the loop ends; paths are 1 to 24
// characters from a 13-character set that includes '/' and '.', so they may have empty, "." or
// ".." parts.
ArchivePayload records_from(Input& in) {
    ArchivePayload payload;
    while (!in.empty()) {
        PackedEntry entry;
        // 1 + byte % 24 is 1 to 24; a byte of 50 gives a path of 3 characters.
        const std::size_t path_length = 1 + in.byte() % 24;
        for (std::size_t i = 0; i < path_length; ++i)
            entry.metadata.relative_path.push_back(
                static_cast<char>("abc/._-xyz019"[in.byte() % 13]));
        // The low bit decides whether the entry gets a time; otherwise the field keeps its
        // default.
        if (in.byte() & 1)
            entry.metadata.modified_unix_seconds = static_cast<std::int64_t>(in.number(8));
        for (auto& b : entry.metadata.sha256) b = static_cast<std::byte>(in.byte());
        // Data repeated a few times, so that zstd finds matches within and across entries.
        const auto piece = in.take(in.number(2) % 4096);
        Bytes data;
        // One to four copies of a piece of up to 4095 bytes; a 100-byte piece with a byte of 6
        // gives 3 copies, 300 bytes.
        for (int copies = 1 + in.byte() % 4; copies > 0; --copies)
            data.insert(data.end(), piece.begin(), piece.end());
        payload.storage.push_back(std::move(data));
        // The entry's data refers to the bytes kept in `payload.storage`, which the payload holds
        // for as long as its entries.
        entry.data = payload.storage.back();
        // The entry's size and the payload's original size are both kept equal to the data's
        // length.
        entry.metadata.size = entry.data.size();
        payload.metadata.original_size += entry.data.size();
        payload.entries.push_back(std::move(entry));
    }
    // The files list is made only once every entry is built.
    payload.metadata.files = file_list_from_entries(payload.entries);
    return payload;
}

// Compares the metadata and each entry's metadata and bytes, aborting on the first difference.
void expect_same(const ArchivePayload& a, const ArchivePayload& b) {
    if (!(a.metadata == b.metadata) || a.entries.size() != b.entries.size()) std::abort();
    for (std::size_t i = 0; i < a.entries.size(); ++i) {
        const PackedEntry& x = a.entries[i];
        const PackedEntry& y = b.entries[i];
        // memcmp is skipped for empty data, whose pointer may be null.
        if (!(x.metadata == y.metadata) || x.data.size() != y.data.size() ||
            (!x.data.empty() && std::memcmp(x.data.data(), y.data.data(), x.data.size()) != 0))
            std::abort();
    }
}

// The frame decodes to `payload`, whose stored compressed size is the frame's length.
void expect_decodes_to(std::span<const std::byte> frame, ArchivePayload& payload) {
    auto decompressed = decompress_payload(frame);
    if (!decompressed) std::abort();
    auto decoded = decode_payload(std::move(*decompressed));
    if (!decoded) std::abort();
    // The decoded metadata must carry the frame's own length as its compressed size.
    if (decoded->metadata.compressed_size != frame.size()) std::abort();
    // Set on the expected payload too, so that `expect_same` compares it against the length of
    // this frame, whichever path made it.
    payload.metadata.compressed_size = frame.size();
    expect_same(*decoded, payload);
}

// The payload pushed through a writer of small segments, each entry's data pushed in pieces
// or filled into rooms on the writer's threads.
Bytes write_in_segments(ArchivePayload& payload, WriterOptions options, bool rooms) {
    MemoryBudget budget(std::uint64_t{1} << 30);
    MemorySink sink;
    {
        // The writer is given the encoded size ahead of writing; the calls below follow its order:
        // head, each file record, the entry count, then each entry and its data.
        auto writer = PayloadWriter::start(sink, encoded_size(payload), budget, options);
        if (!writer) std::abort();
        PayloadWriter& w = **writer;
        const ArchiveMetadata& m = payload.metadata;
        if (!w.head(m, m.files.size())) std::abort();
        for (const auto& f : m.files)
            if (!w.file(f.relative_path, f.size, f.modified_unix_seconds, f.sha256)) std::abort();
        if (!w.entries(payload.entries.size())) std::abort();
        for (const auto& e : payload.entries) {
            if (!w.entry(e.metadata, e.data.size())) std::abort();
            for (std::size_t at = 0; at < e.data.size();) {
                // The piece grows with the offset: at 0 it is 1 byte, at 1 it is 2, at 3 it is 4,
                // at 511 it is 512, and at 1023 it is 1 + 246 = 247.
                const std::size_t step = std::min<std::size_t>(e.data.size() - at, 1 + at % 777);
                const auto piece = e.data.subspan(at, step);
                // A room is asked for only when the piece fits in one segment; otherwise the piece
                // is pushed.
                const bool filled =
                    rooms && step <= options.segment_size
                        ? w.data_filled_by(step,
                                           [piece](std::span<std::byte> room) -> Result<> {
                                               // Fills the room the writer hands out with the
                                               // piece's bytes.
                                               std::memcpy(room.data(), piece.data(), piece.size());
                                               return {};
                                           })
                              .has_value()
                        : w.data(piece).has_value();
                if (!filled) std::abort();
                at += step;
            }
        }
        if (!w.finish()) std::abort();
    }
    // The writer is ended in the block above before the sink's bytes are taken.
    return std::move(sink.bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    // Segment sizes are 64 to 8255 bytes (two bytes mod 8192, plus 64) and threads 1 to 3.
    const WriterOptions options{64 + in.number(2) % 8192, std::size_t{1} + in.byte() % 3};
    const bool rooms = in.byte() & 1;
    ArchivePayload payload = records_from(in);

    auto compressed = encode_payload(payload);
    if (!compressed) std::abort();
    // The payload's metadata must already hold the length of the frame `encode_payload` made.
    if (payload.metadata.compressed_size != compressed->size()) std::abort();
    expect_decodes_to(*compressed, payload);

    // The same payload written through the segmenting writer must decode the same, with its
    // compressed size the new frame's length.
    const Bytes segmented = write_in_segments(payload, options, rooms);
    expect_decodes_to(segmented, payload);
    return 0;
}
