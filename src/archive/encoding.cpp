// Positional encoding of the payload into one buffer, and the fixed point that settles the
// payload's own compressed length: the stored length sits in the first segment of the frame,
// so each pass after the first compresses only that segment again.
#include <cstring>

#include "archive/format.hpp"

namespace zembrix::archive {
namespace {

// Bounds the loop in compress_encoded_payload to the first compression plus at most seven
// recompressions of the first segment.
constexpr int kMaxPasses = 8;

// The 49 covers the 8-byte path length, the 8-byte size, the 1-byte time tag and the 32-byte
// digest, and a time adds 8. Example: a 7-byte path with a time takes 49 + 7 + 8 = 64 bytes.
std::uint64_t file_metadata_size(std::size_t path_size, bool has_time) {
    return 49 + path_size + (has_time ? 8 : 0);
}

std::uint64_t file_metadata_size(const FileMetadata& f) {
    return file_metadata_size(f.relative_path.size(), f.modified_unix_seconds.has_value());
}

// Writes the fields one after another from the start of a buffer of exactly their size.
class FieldWriter {
  public:
    // Nothing is bounds-checked, so every write must fit. Callers size the buffer with the
    // matching size function.
    explicit FieldWriter(std::span<std::byte> out) : at_(out.data()) {}

    void u8(std::uint8_t v) { *at_++ = static_cast<std::byte>(v); }
    void u16(std::uint16_t v) {
        u8(static_cast<std::uint8_t>(v));
        u8(static_cast<std::uint8_t>(v >> 8));
    }
    // Least significant byte first, the order in which Reader::u64 reads it back.
    void u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    // memcpy is skipped for an empty span because its data() may be null, which memcpy does not
    // accept even with a zero size.
    void bytes(std::span<const std::byte> data) {
        if (!data.empty()) std::memcpy(at_, data.data(), data.size());
        at_ += data.size();
    }
    // An 8-byte length followed by the raw bytes, with no terminator.
    void text(std::string_view s) {
        u64(s.size());
        bytes(std::as_bytes(std::span(s)));
    }

  private:
    std::byte* at_;
};

// The field order must match read_file_metadata. A negative time is stored as its two's-complement
// bit pattern, which the decoder casts back.
void write_file_metadata(FieldWriter& w, std::string_view relative_path, std::uint64_t size,
                         std::optional<std::int64_t> modified_unix_seconds, const Digest& sha256) {
    w.text(relative_path);
    w.u64(size);
    w.u8(modified_unix_seconds ? 1 : 0);
    if (modified_unix_seconds) w.u64(static_cast<std::uint64_t>(*modified_unix_seconds));
    w.bytes(sha256);
}

void write_file_metadata(FieldWriter& w, const FileMetadata& f) {
    write_file_metadata(w, f.relative_path, f.size, f.modified_unix_seconds, f.sha256);
}

// The file count is a parameter instead of m.files.size(), so encode_head can write a count for
// files that m.files does not hold.
void write_head(FieldWriter& w, const ArchiveMetadata& m, std::uint64_t files) {
    w.u16(m.version);
    w.text(m.algorithm);
    w.u64(m.original_size);
    w.u64(m.compressed_size);
    w.u64(files);
}

void write_payload(FieldWriter& w, const ArchivePayload& p) {
    const ArchiveMetadata& m = p.metadata;
    write_head(w, m, m.files.size());
    for (const auto& f : m.files) write_file_metadata(w, f);
    w.u64(p.entries.size());
    for (const auto& e : p.entries) {
        write_file_metadata(w, e.metadata);
        w.u64(e.data.size());
        w.bytes(e.data);
    }
}

}  // namespace

// Skips the 2-byte version, the 8-byte algorithm length, the algorithm text and the 8-byte
// original size. With a 4-byte algorithm name, the compressed size starts at byte 22.
std::size_t compressed_size_offset(const ArchiveMetadata& m) {
    return 2 + 8 + m.algorithm.size() + 8;
}

// Mirrors write_payload field by field: the extra 8 is the entry count, and each entry adds 8 for
// its data length. The buffer built from this size is filled exactly.
std::uint64_t encoded_size(const ArchivePayload& payload) {
    const ArchiveMetadata& m = payload.metadata;
    std::uint64_t size = encoded_head_size(m) + 8;
    for (const auto& f : m.files) size += file_metadata_size(f);
    for (const auto& e : payload.entries)
        size += file_metadata_size(e.metadata) + 8 + e.data.size();
    return size;
}

std::size_t encoded_head_size(const ArchiveMetadata& metadata) {
    // 34 = 2 for the version, plus 8 each for the algorithm length, the original size, the
    // compressed size and the file count.
    return 34 + metadata.algorithm.size();
}

void encode_head(const ArchiveMetadata& metadata, std::uint64_t files, std::span<std::byte> out) {
    FieldWriter writer(out);
    write_head(writer, metadata, files);
}

void encode_count(std::uint64_t count, std::span<std::byte> out) {
    FieldWriter(out).u64(count);
}

std::uint64_t encoded_entry_header_size(std::size_t path_size, bool has_time) {
    return file_metadata_size(path_size, has_time) + 8;
}

// size is written twice: once as the metadata size and again as the length of the data list that
// must follow, which decode_payload reads with byte_list.
void encode_entry_header(std::string_view relative_path, std::uint64_t size,
                         std::optional<std::int64_t> modified_unix_seconds, const Digest& sha256,
                         std::span<std::byte> out) {
    FieldWriter writer(out);
    write_file_metadata(writer, relative_path, size, modified_unix_seconds, sha256);
    writer.u64(size);
}

// Same encoding as encode_payload, without the compression step and without the
// catch_out_of_memory wrapper.
Bytes encode_records(const ArchivePayload& payload) {
    Bytes out(static_cast<std::size_t>(encoded_size(payload)));
    FieldWriter writer(out);
    write_payload(writer, payload);
    return out;
}

// Mutates both arguments. The stored length is patched into encoded, and metadata.compressed_size
// ends as the last frame's length. Example: with 0 stored and a first frame of 1000 bytes, 1000 is
// written and the first segment recompressed; if that frame is still 1000 bytes, pass 2 breaks.
Result<SegmentedFrame> compress_encoded_payload(ArchiveMetadata& metadata,
                                                std::span<std::byte> encoded) {
    const std::size_t at = compressed_size_offset(metadata);
    FieldWriter(encoded.subspan(at, 8)).u64(metadata.compressed_size);
    // The first segment ends right after the stored length, so later patches need only that
    // segment recompressed.
    auto frame = SegmentedFrame::compress(encoded, at + 8);
    for (int pass = 1; frame; ++pass) {
        const std::uint64_t length = frame->size();
        // Fixed point: the frame already stores its own length. This can happen on pass 1 when the
        // caller's value was already right.
        if (length == metadata.compressed_size) break;
        metadata.compressed_size = length;
        // The 8th output is kept although its stored length is the 7th one's.
        if (pass == kMaxPasses) break;
        FieldWriter(encoded.subspan(at, 8)).u64(length);
        if (auto again = frame->recompress_first(); !again) return std::unexpected(again.error());
    }
    return frame;
}

Result<Bytes> encode_payload(ArchivePayload& payload) {
    // As a side effect, payload.metadata.compressed_size is left updated by the compression.
    return catch_out_of_memory([&]() -> Result<Bytes> {
        Bytes buffer(static_cast<std::size_t>(encoded_size(payload)));
        FieldWriter writer(buffer);
        write_payload(writer, payload);
        auto frame = compress_encoded_payload(payload.metadata, buffer);
        if (!frame) return std::unexpected(std::move(frame.error()));
        return frame->bytes();
    });
}

}  // namespace zembrix::archive
