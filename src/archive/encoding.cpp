// Positional encoding of the payload into one buffer, and the fixed point that settles the
// payload's own compressed length: the stored length sits in the first segment of the frame,
// so each pass after the first compresses only that segment again.
#include <cstring>

#include "archive/format.hpp"

namespace zembrix::archive {
namespace {

constexpr int kMaxPasses = 8;

std::uint64_t file_metadata_size(const FileMetadata& f) {
    return 49 + f.relative_path.size() + (f.modified_unix_seconds ? 8 : 0);
}

// Writes the fields one after another from the start of a buffer of exactly their size. Bytes
// that already stand where they belong (a packed file read into its place) are not copied.
class FieldWriter {
  public:
    explicit FieldWriter(std::span<std::byte> out) : at_(out.data()) {}

    void u8(std::uint8_t v) { *at_++ = static_cast<std::byte>(v); }
    void u16(std::uint16_t v) {
        u8(static_cast<std::uint8_t>(v));
        u8(static_cast<std::uint8_t>(v >> 8));
    }
    void u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void bytes(std::span<const std::byte> data) {
        if (!data.empty() && data.data() != at_) std::memcpy(at_, data.data(), data.size());
        at_ += data.size();
    }
    void text(std::string_view s) {
        u64(s.size());
        bytes(std::as_bytes(std::span(s)));
    }

  private:
    std::byte* at_;
};

void write_file_metadata(FieldWriter& w, const FileMetadata& f) {
    w.text(f.relative_path);
    w.u64(f.size);
    w.u8(f.modified_unix_seconds ? 1 : 0);
    if (f.modified_unix_seconds) w.u64(static_cast<std::uint64_t>(*f.modified_unix_seconds));
    w.bytes(f.sha256);
}

void write_payload(FieldWriter& w, const ArchivePayload& p) {
    const ArchiveMetadata& m = p.metadata;
    w.u16(m.version);
    w.text(m.algorithm);
    w.u64(m.original_size);
    w.u64(m.compressed_size);
    w.u64(m.files.size());
    for (const auto& f : m.files) write_file_metadata(w, f);
    w.u64(p.entries.size());
    for (const auto& e : p.entries) {
        write_file_metadata(w, e.metadata);
        w.u64(e.data.size());
        w.bytes(e.data);
    }
}

}  // namespace

std::size_t compressed_size_offset(const ArchiveMetadata& m) {
    return 2 + 8 + m.algorithm.size() + 8;
}

std::uint64_t encoded_size(const ArchivePayload& payload) {
    const ArchiveMetadata& m = payload.metadata;
    std::uint64_t size = 34 + m.algorithm.size() + 8;
    for (const auto& f : m.files) size += file_metadata_size(f);
    for (const auto& e : payload.entries)
        size += file_metadata_size(e.metadata) + 8 + e.data.size();
    return size;
}

std::uint64_t encoded_entry_header_size(const FileMetadata& metadata) {
    return file_metadata_size(metadata) + 8;
}

Bytes encode_records(const ArchivePayload& payload) {
    Bytes out(static_cast<std::size_t>(encoded_size(payload)));
    FieldWriter writer(out);
    write_payload(writer, payload);
    return out;
}

Result<SegmentedFrame> encode_payload_into(ArchivePayload& payload, std::span<std::byte> buffer) {
    FieldWriter writer(buffer);
    write_payload(writer, payload);
    const std::size_t at = compressed_size_offset(payload.metadata);
    auto frame = SegmentedFrame::compress(buffer, at + 8);
    for (int pass = 1; frame; ++pass) {
        const std::uint64_t length = frame->size();
        if (length == payload.metadata.compressed_size) break;
        payload.metadata.compressed_size = length;
        // The 8th output is kept although its stored length is the 7th one's.
        if (pass == kMaxPasses) break;
        FieldWriter(buffer.subspan(at, 8)).u64(length);
        if (auto again = frame->recompress_first(); !again) return std::unexpected(again.error());
    }
    return frame;
}

Result<Bytes> encode_payload(ArchivePayload& payload) {
    return catch_out_of_memory([&]() -> Result<Bytes> {
        Bytes buffer(static_cast<std::size_t>(encoded_size(payload)));
        auto frame = encode_payload_into(payload, buffer);
        if (!frame) return std::unexpected(std::move(frame.error()));
        return frame->bytes();
    });
}

}  // namespace zembrix::archive
