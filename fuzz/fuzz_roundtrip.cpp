// Builds records from arbitrary bytes, encodes and compresses them (the fixed point, and a
// segmented frame whose segment sizes the input chooses, its first segment compressed again
// after the stored length changed), decompresses and decodes: everything must come back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/format.hpp"
#include "archive/segmented_frame.hpp"

namespace {

using namespace zembrix;
using namespace zembrix::archive;

class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ == size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint64_t number(int bytes) {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= std::uint64_t{byte()} << (8 * i);
        return v;
    }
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

ArchivePayload records_from(Input& in) {
    ArchivePayload payload;
    while (!in.empty()) {
        PackedEntry entry;
        const std::size_t path_length = 1 + in.byte() % 24;
        for (std::size_t i = 0; i < path_length; ++i)
            entry.metadata.relative_path.push_back(
                static_cast<char>("abc/._-xyz019"[in.byte() % 13]));
        if (in.byte() & 1)
            entry.metadata.modified_unix_seconds = static_cast<std::int64_t>(in.number(8));
        for (auto& b : entry.metadata.sha256) b = static_cast<std::byte>(in.byte());
        // Data repeated a few times, so that zstd finds matches within and across entries.
        const auto piece = in.take(in.number(2) % 4096);
        Bytes data;
        for (int copies = 1 + in.byte() % 4; copies > 0; --copies)
            data.insert(data.end(), piece.begin(), piece.end());
        payload.storage.push_back(std::move(data));
        entry.data = payload.storage.back();
        entry.metadata.size = entry.data.size();
        payload.metadata.original_size += entry.data.size();
        payload.entries.push_back(std::move(entry));
    }
    payload.metadata.files = file_list_from_entries(payload.entries);
    return payload;
}

void expect_same(const ArchivePayload& a, const ArchivePayload& b) {
    if (!(a.metadata == b.metadata) || a.entries.size() != b.entries.size()) std::abort();
    for (std::size_t i = 0; i < a.entries.size(); ++i) {
        const PackedEntry& x = a.entries[i];
        const PackedEntry& y = b.entries[i];
        if (!(x.metadata == y.metadata) || x.data.size() != y.data.size() ||
            (!x.data.empty() && std::memcmp(x.data.data(), y.data.data(), x.data.size()) != 0))
            std::abort();
    }
}

// The frame decompresses to exactly `encoded`.
void expect_decompresses_to(std::span<const std::byte> frame, const Bytes& encoded) {
    auto decompressed = decompress_payload(frame);
    if (!decompressed || !std::ranges::equal(decompressed->bytes(), encoded)) std::abort();
}

// The frame decodes to `payload`, but for the stored compressed size: when the fixed point
// ends without agreeing, that is the length of the pass before the last.
void expect_decodes_to(std::span<const std::byte> frame, ArchivePayload& payload) {
    auto decompressed = decompress_payload(frame);
    if (!decompressed) std::abort();
    auto decoded = decode_payload(std::move(*decompressed));
    if (!decoded) std::abort();
    const std::uint64_t settled = payload.metadata.compressed_size;
    payload.metadata.compressed_size = decoded->metadata.compressed_size;
    expect_same(*decoded, payload);
    payload.metadata.compressed_size = settled;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const SegmentPlan plan{64 + in.number(2) % 8192, 64 + in.number(2) % 8192};
    ArchivePayload payload = records_from(in);

    auto compressed = encode_payload(payload);
    if (!compressed) std::abort();
    if (payload.metadata.compressed_size != compressed->size()) std::abort();
    expect_decodes_to(*compressed, payload);

    // Many small segments, and the stored length changed as in a later pass.
    const std::size_t changing = compressed_size_offset(payload.metadata) + 8;
    Bytes encoded = encode_records(payload);
    auto frame = SegmentedFrame::compress(encoded, changing, plan);
    if (!frame) std::abort();
    expect_decompresses_to(frame->bytes(), encoded);
    payload.metadata.compressed_size ^= 0x5A5A;
    const Bytes changed = encode_records(payload);
    std::memcpy(encoded.data(), changed.data(), changing);
    if (!frame->recompress_first()) std::abort();
    expect_decompresses_to(frame->bytes(), encoded);
    expect_decodes_to(frame->bytes(), payload);
    return 0;
}
