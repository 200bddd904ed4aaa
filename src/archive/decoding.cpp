// Positional decoding of the payload. Entries' data are views into the decompressed buffer;
// stored counts never decide how much is reserved up front, so hostile counts fail cleanly.
#include <algorithm>
#include <cstring>

#include "archive/format.hpp"
#include "core/utf8.hpp"

namespace zembrix::archive {
namespace {

// At most this much is reserved for a list before its elements have been decoded.
constexpr std::size_t kMaxReserveBytes = 1024 * 1024;

class Reader {
  public:
    explicit Reader(std::span<const std::byte> data) : data_(data) {}

    Result<std::uint8_t> u8() {
        if (remaining() < 1) return eof();
        return static_cast<std::uint8_t>(data_[pos_++]);
    }
    // Little-endian: the first byte is the low one, so the bytes 0x34 0x12 give 0x1234.
    Result<std::uint16_t> u16() {
        if (remaining() < 2) return eof();
        const auto v = static_cast<std::uint16_t>(byte(0) | (byte(1) << 8));
        pos_ += 2;
        return v;
    }
    // Also little-endian: the loop starts from the last of the eight bytes, so byte 7 ends up most
    // significant and byte 0 least.
    Result<std::uint64_t> u64() {
        if (remaining() < 8) return eof();
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | byte(i);
        pos_ += 8;
        return v;
    }
    // Returns a view into the buffer, not a copy. The check runs on the full 64-bit length before
    // any cast, so a length beyond what size_t can hold fails as end of file rather than wrapping.
    Result<std::span<const std::byte>> view(std::uint64_t length) {
        if (remaining() < length) return eof();
        auto v = data_.subspan(pos_, static_cast<std::size_t>(length));
        pos_ += static_cast<std::size_t>(length);
        return v;
    }
    Result<std::span<const std::byte>> byte_list() {
        auto length = u64();
        if (!length) return std::unexpected(length.error());
        return view(*length);
    }
    // The bytes are copied out before validation, so the returned string no longer refers to the
    // buffer; an invalid sequence fails the read.
    Result<std::string> text() {
        auto bytes = byte_list();
        if (!bytes) return std::unexpected(bytes.error());
        std::string s(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        if (auto bad = validate_utf8(s)) return fail("string is not valid utf8: " + bad->text());
        return s;
    }
    // One tag byte: 0 means absent, and 1 means eight bytes follow. Those bytes are read as
    // unsigned and cast to signed, so a stored 0xFFFFFFFFFFFFFFFF comes back as -1. Any other tag
    // fails.
    Result<std::optional<std::int64_t>> optional_i64() {
        auto tag = u8();
        if (!tag) return std::unexpected(tag.error());
        if (*tag == 0) return std::optional<std::int64_t>{};
        if (*tag != 1) return fail("tag for enum is not valid, found " + std::to_string(*tag));
        auto v = u64();
        if (!v) return std::unexpected(v.error());
        return std::optional<std::int64_t>(static_cast<std::int64_t>(*v));
    }

  public:
    // Never underflows, because every read checks remaining() before it advances pos_.
    std::size_t remaining() const { return data_.size() - pos_; }

  private:
    unsigned byte(std::size_t i) const { return static_cast<unsigned>(data_[pos_ + i]); }
    static std::unexpected<Error> eof() { return fail("io error: unexpected end of file"); }

    std::span<const std::byte> data_;
    std::size_t pos_ = 0;
};

// Reads the fields in the order write_file_metadata writes them; the digest is a fixed-size run
// with no length prefix. On failure the reader stays past whatever was already read, and callers
// give up on it.
Result<FileMetadata> read_file_metadata(Reader& r) {
    FileMetadata f;
    auto path = r.text();
    if (!path) return std::unexpected(path.error());
    f.relative_path = std::move(*path);
    auto size = r.u64();
    if (!size) return std::unexpected(size.error());
    f.size = *size;
    auto time = r.optional_i64();
    if (!time) return std::unexpected(time.error());
    f.modified_unix_seconds = *time;
    auto digest = r.view(f.sha256.size());
    if (!digest) return std::unexpected(digest.error());
    std::memcpy(f.sha256.data(), digest->data(), f.sha256.size());
    return f;
}

// Reserves for `count` elements, but never more than the remaining bytes could hold (each
// element takes at least `min_encoded` of them) nor more than kMaxReserveBytes.
template <class T>
void reserve_bounded(std::vector<T>& list, std::uint64_t count, std::size_t remaining,
                     std::size_t min_encoded) {
    // min_encoded must be nonzero. Example: a count of 2^60 with 490 bytes left and min_encoded 49
    // gives fits = 10, so only 10 elements are reserved. The result is at most kMaxReserveBytes /
    // sizeof(T), so the cast to size_t never narrows.
    const std::uint64_t fits = remaining / min_encoded;
    list.reserve(static_cast<std::size_t>(
        std::min({count, fits, static_cast<std::uint64_t>(kMaxReserveBytes / sizeof(T))})));
}

}  // namespace

// Takes ownership of the decompressed buffer; the entry data in the returned payload are spans
// into payload.decoded.
Result<ArchivePayload> decode_payload(GrowableBuffer decompressed) {
    ArchivePayload payload;
    payload.decoded = std::move(decompressed);
    // Built after the move so that its views point into the payload's own buffer rather than into
    // the moved-from argument.
    Reader r(payload.decoded.bytes());
    ArchiveMetadata& m = payload.metadata;

    // Field order mirrors write_head: version, algorithm, original size, compressed size, then the
    // file count.
    auto version = r.u16();
    if (!version) return std::unexpected(version.error());
    m.version = *version;
    auto algorithm = r.text();
    if (!algorithm) return std::unexpected(algorithm.error());
    m.algorithm = std::move(*algorithm);
    auto original = r.u64();
    if (!original) return std::unexpected(original.error());
    m.original_size = *original;
    auto compressed = r.u64();
    if (!compressed) return std::unexpected(compressed.error());
    m.compressed_size = *compressed;

    auto file_count = r.u64();
    if (!file_count) return std::unexpected(file_count.error());
    // 49 is the smallest file record: the 8-byte length of an empty path, the 8-byte size, a
    // 1-byte tag with no time, and a 32-byte digest.
    reserve_bounded(m.files, *file_count, r.remaining(), 49);
    // A hostile count can reserve no more than the bound; the loop just fails at end of file once
    // the bytes run out.
    for (std::uint64_t i = 0; i < *file_count; ++i) {
        auto f = read_file_metadata(r);
        if (!f) return std::unexpected(f.error());
        m.files.push_back(std::move(*f));
    }

    auto entry_count = r.u64();
    if (!entry_count) return std::unexpected(entry_count.error());
    // 57 is the 49-byte smallest file record plus the 8-byte length of an empty data list.
    reserve_bounded(payload.entries, *entry_count, r.remaining(), 57);
    for (std::uint64_t i = 0; i < *entry_count; ++i) {
        auto f = read_file_metadata(r);
        if (!f) return std::unexpected(f.error());
        auto data = r.byte_list();
        if (!data) return std::unexpected(data.error());
        payload.entries.push_back(PackedEntry{std::move(*f), *data});
    }
    return payload;
}

}  // namespace zembrix::archive
