// Writing the payload's records field by field.
#include "archive/layout.hpp"

#include <cstring>

namespace zembrix::archive::layout {
namespace {

// Writes the fields one after another from the start of a buffer of exactly their size.
class FieldWriter {
  public:
    // The writer keeps no end or bounds check of its own, so each caller must pass a span exactly
    // as long as the record's size from layout.hpp.
    explicit FieldWriter(std::span<std::byte> out) : at_(out.data()) {}

    void u8(std::uint8_t v) { *at_++ = static_cast<std::byte>(v); }
    // Little-endian, low byte first: 0x0102 is written as 0x02 then 0x01.
    void u16(std::uint16_t v) {
        u8(static_cast<std::uint8_t>(v));
        u8(static_cast<std::uint8_t>(v >> 8));
    }
    void u64(std::uint64_t v) {
        // Always 8 bytes, the lowest first (i = 0 shifts by 0).
        for (int i = 0; i < 8; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void bytes(std::span<const std::byte> data) {
        // memcpy is skipped for an empty span, whose data() may be null; a null pointer is
        // undefined for memcpy even with size 0.
        if (!data.empty()) std::memcpy(at_, data.data(), data.size());
        at_ += data.size();
    }
    void text(std::string_view s) {
        // Its 8-byte count, then its bytes: "ab" takes 10 bytes.
        u64(s.size());
        bytes(std::as_bytes(std::span(s)));
    }

  private:
    std::byte* at_;
};

void file_metadata(FieldWriter& w, std::string_view relative_path, std::uint64_t size,
                   std::optional<std::int64_t> modified_unix_seconds, const Digest& sha256) {
    w.text(relative_path);
    w.u64(size);
    // Tag 1 and 8 bytes, or tag 0 alone, matching has_time in file_metadata_size; a negative time
    // is stored as its two's-complement bit pattern.
    w.u8(modified_unix_seconds ? 1 : 0);
    if (modified_unix_seconds) w.u64(static_cast<std::uint64_t>(*modified_unix_seconds));
    w.bytes(sha256);
}

}  // namespace

// Field order and widths match head_size: 2 + 8 + algorithm length + 8 + 8, with compressed_size
// last so compressed_size_offset finds it.
void write_head(std::span<std::byte> out, const ArchiveMetadata& m) {
    FieldWriter w(out);
    w.u16(m.version);
    w.text(m.algorithm);
    w.u64(m.original_size);
    w.u64(m.compressed_size);
}

void write_count(std::span<std::byte> out, std::uint64_t count) {
    FieldWriter(out).u64(count);
}

void write_file_metadata(std::span<std::byte> out, std::string_view relative_path,
                         std::uint64_t size, std::optional<std::int64_t> modified_unix_seconds,
                         const Digest& sha256) {
    FieldWriter w(out);
    file_metadata(w, relative_path, size, modified_unix_seconds, sha256);
}

void write_entry_header(std::span<std::byte> out, const FileMetadata& f, std::uint64_t data_size) {
    FieldWriter w(out);
    file_metadata(w, f.relative_path, f.size, f.modified_unix_seconds, f.sha256);
    // The data's length follows the metadata, giving entry_header_size's extra 8 bytes.
    w.u64(data_size);
}

}  // namespace zembrix::archive::layout
