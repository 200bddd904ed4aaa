// The segment coder. zstd compresses each segment as a frame of its own from the caller's
// buffers (no input or output staging); its frame header and the last-block flag are dropped
// and the blocks follow one frame header of ours. A segment that starts in the middle of the
// frame cannot trust the repeat offsets a fresh compressor assumes (1, 4, 8), since the decoder
// holds those of the segment before; the first block of such a segment is parsed here, through
// zstd's block-level sequence producer, into three matches with new offsets, and zstd's own
// match finder takes over from the next block on.
#define ZSTD_STATIC_LINKING_ONLY
#include "archive/segment_coder.hpp"

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "archive/segment_parameters.hpp"
#include "archive/zstd_memory.hpp"

namespace zembrix::archive {
namespace {

using detail::zstd_error;

constexpr int kCompressionLevel = 3;
constexpr unsigned kWindowLog = 21;
constexpr std::size_t kWindow = std::size_t{1} << kWindowLog;
static_assert(kWindow == kFrameWindow);
constexpr std::size_t kBlock = 128 * 1024;
// The opening matches are looked for in pieces of this size; a piece without them is stored as
// literals (zstd makes it a raw block when they do not compress either).
constexpr std::size_t kProbe = detail::kOpeningPiece;

std::uint64_t read_le(const std::byte* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(p[i]);
    return v;
}

void write_le(std::byte* p, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::byte>(v >> (8 * i));
}

// What the sequence producer hands zstd for the block it is asked about.
struct OpeningBlock {
    enum class Mode { ZstdMatches, Literals, Sequences } mode = Mode::ZstdMatches;
    std::vector<ZSTD_Sequence> sequences;
    bool sequences_used = false;
};

std::size_t produce_sequences(void* state, ZSTD_Sequence* out, std::size_t capacity, const void*,
                              std::size_t size, const void*, std::size_t, int, std::size_t) {
    auto& block = *static_cast<OpeningBlock*>(state);
    if (block.mode == OpeningBlock::Mode::ZstdMatches) return ZSTD_SEQUENCE_PRODUCER_ERROR;
    if (block.mode == OpeningBlock::Mode::Sequences && block.sequences.size() <= capacity) {
        std::size_t covered = 0;
        for (const ZSTD_Sequence& s : block.sequences) covered += s.litLength + s.matchLength;
        if (covered == size) {
            std::copy(block.sequences.begin(), block.sequences.end(), out);
            block.sequences_used = true;
            return block.sequences.size();
        }
    }
    // Never zstd's own matches here: they might use the repeat offsets the decoder lacks.
    out[0] = ZSTD_Sequence{0, static_cast<unsigned>(size), 0, 0};
    return 1;
}

// Looks for the opening matches: three matches of at least 6 bytes. zstd is told not to look
// for repeat offsets among them, so it codes all three as new offsets, after which it and the
// decoder hold the same three.
class OpeningMatches {
  public:
    OpeningMatches(std::vector<std::uint32_t>& table, std::span<const std::byte> payload,
                   std::size_t history_begin, std::size_t begin)
        : table_(table),
          bytes_(payload.data()),
          end_(payload.size()),
          history_(history_begin),
          // A table no larger than what it may hold: clearing it is the cost of a small segment.
          hash_log_(
              std::clamp(static_cast<int>(std::bit_width(begin - history_begin + kProbe)), 8, 15)) {
        table_.assign(std::size_t{1} << hash_log_, kEmpty);
        // Recent history densely, the rest of the window sparsely: enough to find a repeat.
        const std::size_t dense = begin - std::min<std::size_t>(begin - history_, 64 * 1024);
        for (std::size_t p = history_; p + 8 <= dense; p += 16) insert(p);
        for (std::size_t p = dense; p + 8 <= begin; ++p) insert(p);
    }

    // The sequences covering [from, end of the third match) when `from` to `limit` holds the
    // three matches; their end is returned, 0 when they are not there.
    std::size_t find(std::size_t from, std::size_t limit, std::vector<ZSTD_Sequence>& out) {
        out.clear();
        std::size_t anchor = from;
        std::size_t p = from;
        while (p + 8 <= limit && p + 8 <= end_ && out.size() < 3) {
            const std::uint32_t h = hash(p);
            const std::uint32_t candidate = table_[h];
            table_[h] = static_cast<std::uint32_t>(p - history_);
            if (candidate != kEmpty) {
                const std::size_t source = history_ + candidate;
                const std::size_t offset = p - source;
                if (offset <= kWindow && std::memcmp(bytes_ + source, bytes_ + p, 6) == 0) {
                    std::size_t length = 6;
                    while (p + length < limit && length < 4096 &&
                           bytes_[source + length] == bytes_[p + length])
                        ++length;
                    out.push_back(ZSTD_Sequence{static_cast<unsigned>(offset),
                                                static_cast<unsigned>(p - anchor),
                                                static_cast<unsigned>(length), 0});
                    p += length;
                    anchor = p;
                    continue;
                }
            }
            // Skip faster through bytes that do not repeat, as zstd's own search does.
            p += 1 + ((p - anchor) >> 8);
        }
        if (out.size() < 3) return 0;
        return p;
    }

  private:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;

    std::uint32_t hash(std::size_t p) const {
        std::uint64_t v;
        std::memcpy(&v, bytes_ + p, 8);
        return static_cast<std::uint32_t>(((v << 16) * 0x9E3779B185EBCA87ull) >> (64 - hash_log_));
    }
    void insert(std::size_t p) { table_[hash(p)] = static_cast<std::uint32_t>(p - history_); }
    std::vector<std::uint32_t>& table_;
    const std::byte* bytes_;
    std::size_t end_;
    std::size_t history_;
    int hash_log_;
};

struct BlockHeader {
    bool last;
    unsigned type;  // 0 raw, 1 RLE, 2 compressed
    std::size_t size;
    std::size_t content() const { return type == 1 ? 1 : size; }
};

BlockHeader block_header(const std::byte* p) {
    const auto h = static_cast<std::uint32_t>(read_le(p, 3));
    return BlockHeader{(h & 1) != 0, (h >> 1) & 3, h >> 3};
}

}  // namespace

Result<> detail::set_segment_parameters(ZSTD_CCtx* cctx, bool after_first) {
    const std::pair<ZSTD_cParameter, int> parameters[] = {
        {ZSTD_c_compressionLevel, kCompressionLevel},
        {ZSTD_c_windowLog, static_cast<int>(kWindowLog)},
        // History before the segment stays within the window like the segment's own bytes.
        {ZSTD_c_forceMaxWindow, 1},
        {ZSTD_c_contentSizeFlag, 0},
        {ZSTD_c_checksumFlag, 0},
        {ZSTD_c_dictIDFlag, 0},
        {ZSTD_c_enableLongDistanceMatching, ZSTD_ps_disable},
        // Straight from the payload and into `out`: no copy in zstd's own buffers.
        {ZSTD_c_stableInBuffer, 1},
        {ZSTD_c_stableOutBuffer, 1},
    };
    const std::pair<ZSTD_cParameter, int> later_parameters[] = {
        {ZSTD_c_enableSeqProducerFallback, 1},
        // The decoder holds the previous segment's repeat offsets, not the ones zstd assumes.
        {ZSTD_c_searchForExternalRepcodes, ZSTD_ps_disable},
    };
    const auto set = [&](std::span<const std::pair<ZSTD_cParameter, int>> list) -> Result<> {
        for (const auto& [parameter, value] : list) {
            const std::size_t r = ZSTD_CCtx_setParameter(cctx, parameter, value);
            if (ZSTD_isError(r)) return fail(zstd_error(r));
        }
        return {};
    };
    if (auto r = set(parameters); !r) return r;
    if (after_first) return set(later_parameters);
    return {};
}

std::size_t write_frame_header(std::uint64_t content_size, std::span<std::byte, 14> out) {
    write_le(out.data(), ZSTD_MAGICNUMBER, 4);
    // A payload that fits the window is one segment for the decoder, which then needs no
    // window byte.
    const bool single_segment = content_size <= kWindow;
    const int size_code =
        (content_size >= 256) + (content_size >= 65536 + 256) + (content_size >= 0xFFFFFFFFull);
    out[4] = static_cast<std::byte>(size_code << 6 | (single_segment ? 0x20 : 0));
    std::size_t at = 5;
    if (!single_segment) out[at++] = static_cast<std::byte>((kWindowLog - 10) << 3);
    static constexpr int kSizeBytes[] = {1, 2, 4, 8};
    write_le(out.data() + at, size_code == 1 ? content_size - 256 : content_size,
             kSizeBytes[size_code]);
    return at + static_cast<std::size_t>(kSizeBytes[size_code]);
}

std::array<std::byte, 3> raw_block_header(std::size_t size) {
    std::array<std::byte, 3> header;
    write_le(header.data(), size << 3, 3);
    return header;
}

struct SegmentCoder::Opening {
    OpeningBlock block;
    std::vector<std::uint32_t> table;
};

SegmentCoder::SegmentCoder()
    : cctx_(detail::create_compression_context()), opening_(std::make_unique<Opening>()) {
    if (!cctx_) throw std::bad_alloc();
}

SegmentCoder::~SegmentCoder() {
    ZSTD_freeCCtx(cctx_);
}

Result<std::span<const std::byte>> SegmentCoder::compress(const std::byte* segment,
                                                          std::size_t size, std::size_t history,
                                                          bool after_first, Bytes& out_bytes) {
    ZSTD_CCtx* cctx = cctx_;
    ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
    if (auto r = detail::set_segment_parameters(cctx, after_first); !r)
        return std::unexpected(r.error());

    // The bytes from the history's start to the segment's end, the history first.
    const std::span<const std::byte> bytes(segment - history, history + size);
    const std::size_t begin = history;
    const std::size_t end = history + size;
    OpeningBlock& opening = opening_->block;
    opening = OpeningBlock{};
    if (after_first) {
        ZSTD_registerSequenceProducer(cctx, &opening, produce_sequences);
        opening.mode = OpeningBlock::Mode::Literals;
        if (history > 0) {
            // Raw content, also when it starts with the dictionary magic.
            const std::size_t r =
                ZSTD_CCtx_refPrefix_advanced(cctx, bytes.data(), history, ZSTD_dct_rawContent);
            if (ZSTD_isError(r)) return fail(zstd_error(r));
        }
    }

    out_bytes.resize(ZSTD_compressBound(size) + ZSTD_FRAMEHEADERSIZE_MAX + 16);
    ZSTD_outBuffer out{out_bytes.data(), out_bytes.size(), 0};
    ZSTD_inBuffer in{bytes.data() + begin, 0, 0};
    std::size_t own_header = 0;
    const auto compress_to = [&](std::size_t to, ZSTD_EndDirective directive) -> Result<> {
        in.size = to - begin;
        const std::size_t r = ZSTD_compressStream2(cctx, &out, &in, directive);
        if (ZSTD_isError(r)) return fail(zstd_error(r));
        if (r != 0 || in.pos != in.size) return fail("zstd left part of a segment uncompressed");
        if (own_header == 0) {
            own_header = ZSTD_frameHeaderSize(out.dst, out.pos);
            if (ZSTD_isError(own_header)) return fail(zstd_error(own_header));
        }
        return {};
    };

    if (after_first) {
        OpeningMatches matches(opening_->table, bytes, 0, begin);
        for (std::size_t at = begin; at < end;) {
            const std::size_t limit = std::min(end, at + kProbe);
            std::size_t until = matches.find(at, limit, opening.sequences);
            opening.mode = until ? OpeningBlock::Mode::Sequences : OpeningBlock::Mode::Literals;
            if (!until) until = limit;
            opening.sequences_used = false;
            const std::size_t block_at = out.pos;
            if (auto r = compress_to(until, ZSTD_e_flush); !r) return std::unexpected(r.error());
            const std::byte* block = out_bytes.data() + std::max(block_at, own_header);
            at = until;
            // Only a compressed block carries the matches to the decoder.
            if (opening.sequences_used && block_header(block).type == 2) break;
        }
        opening.mode = OpeningBlock::Mode::ZstdMatches;
    }
    if (auto r = compress_to(end, ZSTD_e_end); !r) return std::unexpected(r.error());

    // Walk the blocks to the last one: its flag goes, and an empty block that zstd adds to end
    // a frame goes with it.
    std::size_t at = own_header;
    std::size_t last_block = at;
    for (;;) {
        if (out.pos - at < 3) return fail("zstd wrote a frame that cannot be split into blocks");
        const BlockHeader h = block_header(out_bytes.data() + at);
        last_block = at;
        at += 3 + h.content();
        if (h.type == 3 || at > out.pos)
            return fail("zstd wrote a frame that cannot be split into blocks");
        if (h.last) break;
    }
    if (at != out.pos) return fail("zstd wrote a frame that cannot be split into blocks");
    std::size_t blocks_end = at;
    const BlockHeader h = block_header(out_bytes.data() + last_block);
    if (h.type == 0 && h.size == 0)
        blocks_end = last_block;
    else
        out_bytes[last_block] &= std::byte{0xFE};
    return std::span<const std::byte>(out_bytes.data() + own_header, blocks_end - own_header);
}

}  // namespace zembrix::archive
