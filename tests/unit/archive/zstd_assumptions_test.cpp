// What the segment coder takes for granted in zstd, checked against the linked library through
// the coder's own settings, so that a zstd release that breaks one fails here instead of
// writing archives that do not decode: a flush of one opening piece is one block; raw, RLE and
// literals-only blocks leave the repeat offsets and entropy tables as they were; and offsets
// handed over by the sequence producer are coded as new offsets, never as repeat codes.
#define ZSTD_STATIC_LINKING_ONLY
#include <gtest/gtest.h>
#include <zstd.h>

#include <array>
#include <bit>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <vector>

#include "archive/segment_parameters.hpp"
#include "zstd_decoders.hpp"

namespace zembrix::archive {
namespace {

using detail::kOpeningPiece;

// Blocks and the parts of a compressed block's sections that the checks read (RFC 8878,
// 3.1.1.2 to 3.1.1.3.2): no entropy decoding, so the cases are built to code their sequences
// with one symbol per table (RLE), whose states take no bits.

enum class BlockType { Raw = 0, Rle = 1, Compressed = 2, Reserved = 3 };
enum class LiteralsType { Raw = 0, Rle = 1, Compressed = 2, Treeless = 3 };
enum class TableMode { Predefined = 0, Rle = 1, Compressed = 2, Repeat = 3 };

std::ostream& operator<<(std::ostream& o, BlockType t) {
    return o << std::array{"raw", "RLE", "compressed", "reserved"}[static_cast<int>(t)];
}
std::ostream& operator<<(std::ostream& o, LiteralsType t) {
    return o << std::array{"raw", "RLE", "compressed", "treeless"}[static_cast<int>(t)];
}
std::ostream& operator<<(std::ostream& o, TableMode t) {
    return o << std::array{"predefined", "RLE", "compressed", "repeat"}[static_cast<int>(t)];
}

struct Block {
    BlockType type;
    bool last;
    std::span<const std::byte> content;  // the one byte of an RLE block
};

unsigned byte_at(std::span<const std::byte> s, std::size_t i) {
    return static_cast<unsigned>(s[i]);
}

std::uint64_t read_le(std::span<const std::byte> s, std::size_t at, std::size_t bytes) {
    std::uint64_t v = 0;
    for (std::size_t i = bytes; i-- > 0;) v = (v << 8) | byte_at(s, at + i);
    return v;
}

// The blocks of `bytes`, which must be nothing but whole blocks.
std::vector<Block> blocks_of(std::span<const std::byte> bytes) {
    std::vector<Block> blocks;
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 3) {
            ADD_FAILURE() << "a block header cut short at " << at;
            return {};
        }
        const auto h = static_cast<std::uint32_t>(read_le(bytes, at, 3));
        const auto type = static_cast<BlockType>((h >> 1) & 3);
        const std::size_t length = type == BlockType::Rle ? 1 : h >> 3;
        at += 3;
        if (type == BlockType::Reserved || bytes.size() - at < length) {
            ADD_FAILURE() << "no valid block at " << at - 3;
            return {};
        }
        blocks.push_back(Block{type, (h & 1) != 0, bytes.subspan(at, length)});
        at += length;
    }
    return blocks;
}

// The bits of a sequences bitstream, read from its end as the decoder reads them.
class BackwardBits {
  public:
    explicit BackwardBits(std::span<const std::byte> s) : bytes_(s) {
        if (s.empty() || byte_at(s, s.size() - 1) == 0) {
            ADD_FAILURE() << "a bitstream without its end mark";
            return;
        }
        left_ = 8 * (s.size() - 1) + std::bit_width(byte_at(s, s.size() - 1)) - 1;
    }
    std::uint32_t read(unsigned n) {
        if (n > left_) {
            ADD_FAILURE() << "the bitstream ends early";
            left_ = 0;
            return 0;
        }
        left_ -= n;
        std::uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i)
            v |= ((byte_at(bytes_, (left_ + i) / 8) >> ((left_ + i) % 8)) & 1u) << i;
        return v;
    }
    std::size_t left() const { return left_; }

  private:
    std::span<const std::byte> bytes_;
    std::size_t left_ = 0;
};

constexpr std::array kAllRle{TableMode::Rle, TableMode::Rle, TableMode::Rle};

struct CompressedBlock {
    LiteralsType literals = LiteralsType::Raw;
    std::size_t sequences = 0;
    // Literals lengths, offsets, match lengths; read only when there are sequences.
    std::array<TableMode, 3> modes{};
    // Each sequence's Offset_Value (1 to 3 for a repeat code, else the offset + 3); read only
    // when every table is RLE.
    std::vector<std::uint32_t> offset_values;
};

CompressedBlock malformed(const char* why) {
    ADD_FAILURE() << why;
    return {};
}

CompressedBlock read_compressed(const Block& block) {
    CompressedBlock out;
    const std::span<const std::byte> c = block.content;
    if (block.type != BlockType::Compressed || c.empty())
        return malformed("not a compressed block");
    // The literals section header, then its content.
    const unsigned b0 = byte_at(c, 0);
    out.literals = static_cast<LiteralsType>(b0 & 3);
    const unsigned size_format = (b0 >> 2) & 3;
    std::size_t at = 0;
    if (out.literals == LiteralsType::Raw || out.literals == LiteralsType::Rle) {
        const std::size_t header = (size_format & 1) == 0 ? 1 : size_format == 1 ? 2 : 3;
        if (c.size() < header) return malformed("literals header cut short");
        const std::uint64_t h = read_le(c, 0, header);
        const std::uint64_t regenerated = header == 1 ? h >> 3 : h >> 4;
        at = header + (out.literals == LiteralsType::Raw ? regenerated : 1);
    } else {
        const std::size_t header = size_format < 2 ? 3 : size_format == 2 ? 4 : 5;
        const unsigned bits = size_format < 2 ? 10 : size_format == 2 ? 14 : 18;
        if (c.size() < header) return malformed("literals header cut short");
        const std::uint64_t h = read_le(c, 0, header);
        at = header + ((h >> (4 + bits)) & ((1u << bits) - 1));
    }
    // The sequences section header.
    if (c.size() <= at) return malformed("no sequences section");
    const unsigned n0 = byte_at(c, at);
    if (n0 < 128) {
        out.sequences = n0;
        at += 1;
    } else if (n0 < 255 && c.size() > at + 1) {
        out.sequences = ((n0 - 128) << 8) + byte_at(c, at + 1);
        at += 2;
    } else if (n0 == 255 && c.size() > at + 2) {
        out.sequences = byte_at(c, at + 1) + (byte_at(c, at + 2) << 8) + 0x7F00;
        at += 3;
    } else {
        return malformed("sequence count cut short");
    }
    if (out.sequences == 0) {
        if (at != c.size()) ADD_FAILURE() << "bytes after a section of no sequences";
        return out;
    }
    if (c.size() <= at) return malformed("no compression modes");
    const unsigned modes = byte_at(c, at++);
    out.modes = {static_cast<TableMode>(modes >> 6), static_cast<TableMode>((modes >> 4) & 3),
                 static_cast<TableMode>((modes >> 2) & 3)};
    if (out.modes != kAllRle) return out;
    if (c.size() < at + 4) return malformed("RLE tables cut short");
    const unsigned literals_code = byte_at(c, at);
    const unsigned offset_code = byte_at(c, at + 1);
    const unsigned match_code = byte_at(c, at + 2);
    // Codes of lengths below these carry no extra bits, so the bitstream holds offsets only.
    if (literals_code >= 16 || match_code >= 32 || offset_code > 31) {
        ADD_FAILURE() << "a case whose lengths carry extra bits: codes " << literals_code << ", "
                      << match_code;
        return out;
    }
    BackwardBits bits(c.subspan(at + 3));
    for (std::size_t i = 0; i < out.sequences; ++i)
        out.offset_values.push_back((1u << offset_code) + bits.read(offset_code));
    EXPECT_EQ(bits.left(), 0u) << "bits left after the last sequence";
    return out;
}

// The input of one frame in pieces, each flushed alone as the coder flushes its opening
// pieces, with what the sequence producer answers for it.

enum class Producer {
    ZstdMatches,  // declines, so that zstd's own match finder takes the block
    Literals,     // the whole piece as literals
    Sequences,    // the piece's own sequences
};

struct Piece {
    std::size_t end;
    Producer producer;
    std::vector<ZSTD_Sequence> sequences;
};

class PieceInput {
  public:
    explicit PieceInput(unsigned seed) : rng_(seed) {}

    const Bytes& bytes() const { return bytes_; }
    const std::vector<Piece>& pieces() const { return pieces_; }

    std::byte random_byte() { return static_cast<std::byte>(rng_()); }
    // One of 32 letters: literals that zstd codes with a Huffman table.
    std::byte letter() {
        return static_cast<std::byte>("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"[rng_() % 32]);
    }

    void add(Producer producer, std::size_t size, const std::function<std::byte()>& next) {
        for (std::size_t i = 0; i < size; ++i) bytes_.push_back(next());
        pieces_.push_back(Piece{bytes_.size(), producer, {}});
    }

    // A piece that is exactly the parse `sequences` (each with its offset into the input so
    // far): its literals come from `literal`, given their position, and its matches are copies.
    void add_parsed(Producer producer, const std::vector<ZSTD_Sequence>& sequences,
                    const std::function<std::byte(std::size_t)>& literal) {
        for (const ZSTD_Sequence& s : sequences) {
            for (unsigned i = 0; i < s.litLength; ++i) bytes_.push_back(literal(bytes_.size()));
            ASSERT_LE(s.offset, bytes_.size());
            for (unsigned i = 0; i < s.matchLength; ++i)
                bytes_.push_back(bytes_[bytes_.size() - s.offset]);
        }
        pieces_.push_back(
            Piece{bytes_.size(), producer,
                  producer == Producer::Sequences ? sequences : std::vector<ZSTD_Sequence>{}});
    }

  private:
    std::mt19937 rng_;
    Bytes bytes_;
    std::vector<Piece> pieces_;
};

std::size_t produce(void* state, ZSTD_Sequence* out, std::size_t capacity, const void*,
                    std::size_t size, const void*, std::size_t, int, std::size_t) {
    const Piece& piece = **static_cast<const Piece**>(state);
    switch (piece.producer) {
        case Producer::ZstdMatches:
            return ZSTD_SEQUENCE_PRODUCER_ERROR;
        case Producer::Literals:
            out[0] = ZSTD_Sequence{0, static_cast<unsigned>(size), 0, 0};
            return 1;
        case Producer::Sequences:
            break;
    }
    std::size_t covered = 0;
    for (const ZSTD_Sequence& s : piece.sequences) covered += s.litLength + s.matchLength;
    if (covered != size || piece.sequences.size() > capacity) {
        ADD_FAILURE() << "zstd asked for a block that is not the piece";
        return ZSTD_SEQUENCE_PRODUCER_ERROR;
    }
    std::copy(piece.sequences.begin(), piece.sequences.end(), out);
    return piece.sequences.size();
}

struct Frame {
    Bytes bytes;
    // What each piece's flush wrote, without the frame header.
    std::vector<std::span<const std::byte>> flushes;
};

// Compresses the pieces as a segment after the first is compressed, then ends the frame.
// `search_repcodes` departs from the coder's settings, to show what the checks see then.
Frame compress_in_pieces(const PieceInput& input, bool search_repcodes = false) {
    Frame frame;
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    auto set = detail::set_segment_parameters(cctx, true);
    EXPECT_TRUE(set) << set.error().message();
    if (search_repcodes) {
        const std::size_t r =
            ZSTD_CCtx_setParameter(cctx, ZSTD_c_searchForExternalRepcodes, ZSTD_ps_enable);
        EXPECT_FALSE(ZSTD_isError(r)) << ZSTD_getErrorName(r);
    }
    const Piece* current = nullptr;
    ZSTD_registerSequenceProducer(cctx, &current, produce);

    const Bytes& bytes = input.bytes();
    Bytes out(ZSTD_compressBound(bytes.size()) + ZSTD_FRAMEHEADERSIZE_MAX + 16);
    ZSTD_outBuffer o{out.data(), out.size(), 0};
    ZSTD_inBuffer in{bytes.data(), 0, 0};
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (const Piece& piece : input.pieces()) {
        current = &piece;
        in.size = piece.end;
        const std::size_t begin = o.pos;
        const std::size_t r = ZSTD_compressStream2(cctx, &o, &in, ZSTD_e_flush);
        EXPECT_FALSE(ZSTD_isError(r)) << ZSTD_getErrorName(r);
        EXPECT_EQ(r, 0u);
        const std::size_t header = begin == 0 ? ZSTD_frameHeaderSize(out.data(), o.pos) : 0;
        spans.emplace_back(begin + header, o.pos);
    }
    std::size_t r;
    do {
        r = ZSTD_compressStream2(cctx, &o, &in, ZSTD_e_end);
        EXPECT_FALSE(ZSTD_isError(r)) << ZSTD_getErrorName(r);
    } while (r != 0 && !ZSTD_isError(r));
    ZSTD_freeCCtx(cctx);
    out.resize(o.pos);
    frame.bytes = std::move(out);
    for (const auto& [begin, end] : spans)
        frame.flushes.emplace_back(frame.bytes.data() + begin, end - begin);
    return frame;
}

// The one block a flush wrote.
std::optional<Block> only_block(std::span<const std::byte> flush) {
    const std::vector<Block> blocks = blocks_of(flush);
    EXPECT_EQ(blocks.size(), 1u) << "blocks in one flush";
    if (blocks.size() != 1) return std::nullopt;
    EXPECT_FALSE(blocks[0].last);
    return blocks[0];
}

ZSTD_Sequence match(unsigned literals, unsigned offset, unsigned length) {
    return ZSTD_Sequence{offset, literals, length, 0};
}

TEST(ZstdAssumptions, TheLinkedLibraryIsTheOneOfTheHeaders) {
    EXPECT_EQ(ZSTD_versionNumber(), unsigned{ZSTD_VERSION_NUMBER}) << ZSTD_versionString();
}

// The coder looks at the block its flush wrote to tell whether the opening matches reached
// the decoder; a piece split into blocks could leave some of them in a block it did not see.
TEST(ZstdAssumptions, AFlushOfOneOpeningPieceIsOneBlock) {
    struct Case {
        const char* name;
        std::function<void(PieceInput&)> add;
        BlockType type;
        std::size_t sequences;
    };
    // Opening matches as the coder finds them: literals, then three matches ending the piece,
    // here reaching back into the pieces before.
    const auto opening = [](std::size_t piece, unsigned length) {
        const auto first = static_cast<unsigned>(piece - 3 * length - 10);
        return std::vector{match(first, 9000, length), match(5, 9000, length),
                           match(5, 9000, length)};
    };
    const std::vector<Case> cases = {
        {"random bytes as literals",
         [](PieceInput& in) {
             in.add(Producer::Literals, kOpeningPiece, [&] { return in.random_byte(); });
         },
         BlockType::Raw, 0},
        {"letters as literals",
         [](PieceInput& in) {
             in.add(Producer::Literals, kOpeningPiece, [&] { return in.letter(); });
         },
         BlockType::Compressed, 0},
        {"one byte repeated as literals",
         [](PieceInput& in) {
             in.add(Producer::Literals, kOpeningPiece, [] { return std::byte{'z'}; });
         },
         BlockType::Rle, 0},
        {"opening matches among letters",
         [&](PieceInput& in) {
             in.add_parsed(Producer::Sequences, opening(kOpeningPiece, 64),
                           [&](std::size_t) { return in.letter(); });
         },
         BlockType::Compressed, 3},
        {"opening matches among random bytes, which do not pay",
         [&](PieceInput& in) {
             in.add_parsed(Producer::Sequences, opening(kOpeningPiece, 8),
                           [&](std::size_t) { return in.random_byte(); });
         },
         BlockType::Raw, 0},
        {"a short opening",
         [&](PieceInput& in) {
             in.add_parsed(Producer::Sequences, opening(60, 8),
                           [&](std::size_t) { return in.letter(); });
         },
         BlockType::Compressed, 3},
        {"a single byte",
         [](PieceInput& in) { in.add(Producer::Literals, 1, [&] { return in.random_byte(); }); },
         BlockType::Raw, 0},
    };
    // One segment that opens with all of them in turn, as the coder's pieces follow each other.
    PieceInput input(1);
    for (const Case& c : cases) c.add(input);
    const Frame frame = compress_in_pieces(input);
    ASSERT_EQ(frame.flushes.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto block = only_block(frame.flushes[i]);
        ASSERT_TRUE(block);
        EXPECT_EQ(block->type, cases[i].type);
        if (block->type == BlockType::Compressed) {
            EXPECT_EQ(read_compressed(*block).sequences, cases[i].sequences);
        }
    }
    testing::expect_every_decoder_reads(frame.bytes, input.bytes());
}

// A later segment's decoder holds the repeat offsets of the segment before, not the 1, 4 and 8
// that a fresh compressor starts from: the three opening matches must reach it as offsets.
TEST(ZstdAssumptions, OffsetsFromTheProducerAreCodedAsNewOffsets) {
    struct Case {
        const char* name;
        std::vector<unsigned> offsets;
        bool search_repcodes;
        std::vector<std::uint32_t> offset_values;
    };
    const std::vector<Case> cases = {
        {"the first initial repeat offset", {1, 1, 1, 1, 1, 1}, false, {4, 4, 4, 4, 4, 4}},
        {"the second initial repeat offset", {4, 4, 4, 4, 4, 4}, false, {7, 7, 7, 7, 7, 7}},
        {"the third initial repeat offset", {8, 8, 8, 8, 8, 8}, false, {11, 11, 11, 11, 11, 11}},
        {"offsets into the history that return as the previous ones",
         {5000, 5001, 5000, 5002, 5001, 5001},
         false,
         {5003, 5004, 5003, 5005, 5004, 5004}},
        // With the search zstd would use repeat codes: what the checks above would then see.
        {"the first initial repeat offset, searched for",
         {1, 1, 1, 1, 1, 1},
         true,
         {1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PieceInput input(2);
        input.add(Producer::Literals, 8 * 1024, [&] { return input.random_byte(); });
        std::vector<ZSTD_Sequence> sequences;
        for (const unsigned offset : c.offsets) sequences.push_back(match(5, offset, 10));
        input.add_parsed(Producer::Sequences, sequences,
                         [&](std::size_t) { return input.random_byte(); });
        const Frame frame = compress_in_pieces(input, c.search_repcodes);
        ASSERT_EQ(frame.flushes.size(), 2u);
        const auto block = only_block(frame.flushes[1]);
        ASSERT_TRUE(block);
        ASSERT_EQ(block->type, BlockType::Compressed);
        const CompressedBlock read = read_compressed(*block);
        EXPECT_EQ(read.sequences, c.offsets.size());
        EXPECT_EQ(read.modes, kAllRle);
        EXPECT_EQ(read.offset_values, c.offset_values);
        testing::expect_every_decoder_reads(frame.bytes, input.bytes());
    }
}

// Before its opening matches, a later segment may write raw, RLE and literals-only blocks,
// which the coder takes to leave the decoder's repeat offsets and tables alone, as they leave
// zstd's own. Here a block of each kind stands between one that sets the repeat offsets and
// a Huffman table and one that uses both: only if neither side changed them across it does
// the last block decode to its bytes.
TEST(ZstdAssumptions, BlocksWithoutSequencesKeepRepeatOffsetsAndTables) {
    constexpr unsigned kOffset = 6500;
    struct Case {
        const char* name;
        std::function<void(PieceInput&)> add;
        BlockType type;
    };
    const std::vector<Case> cases = {
        {"a raw block of literals",
         [](PieceInput& in) { in.add(Producer::Literals, 1000, [&] { return in.random_byte(); }); },
         BlockType::Raw},
        {"a raw block of matches that did not pay, at another offset",
         [](PieceInput& in) {
             in.add_parsed(Producer::Sequences,
                           {match(300, 777, 4), match(300, 777, 4), match(300, 777, 4)},
                           [&](std::size_t) { return in.random_byte(); });
         },
         BlockType::Raw},
        {"an RLE block from zstd's own match finder",
         [](PieceInput& in) { in.add(Producer::ZstdMatches, 1000, [] { return std::byte{'z'}; }); },
         BlockType::Rle},
        {"a block of letters as literals only",
         [](PieceInput& in) { in.add(Producer::Literals, 1000, [&] { return in.letter(); }); },
         BlockType::Compressed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PieceInput input(3);
        // Letters, then matches all at one offset: the repeat offsets are that offset three
        // times, and the literals leave a Huffman table.
        std::vector<ZSTD_Sequence> first{match(7000, kOffset, 10)};
        for (int i = 0; i < 5; ++i) first.push_back(match(8, kOffset, 10));
        input.add_parsed(Producer::Sequences, first, [&](std::size_t) { return input.letter(); });
        c.add(input);
        // Letters and matches at the same offset again, for zstd's own match finder: its
        // repeat offset finds them, and the letters take the table of the first block. Each
        // letter differs from the byte the offset points at, so no match grows into one.
        std::vector<ZSTD_Sequence> last(6, match(15, kOffset, 10));
        input.add_parsed(Producer::ZstdMatches, last, [&](std::size_t at) {
            std::byte b;
            do b = input.letter();
            while (b == input.bytes()[at - kOffset]);
            return b;
        });

        const Frame frame = compress_in_pieces(input);
        ASSERT_EQ(frame.flushes.size(), 3u);
        const auto sets = only_block(frame.flushes[0]);
        const auto between = only_block(frame.flushes[1]);
        const auto uses = only_block(frame.flushes[2]);
        ASSERT_TRUE(sets && between && uses);
        ASSERT_EQ(sets->type, BlockType::Compressed);
        EXPECT_EQ(read_compressed(*sets).literals, LiteralsType::Compressed);
        EXPECT_EQ(read_compressed(*sets).sequences, first.size());
        ASSERT_EQ(between->type, c.type);
        if (between->type == BlockType::Compressed) {
            EXPECT_EQ(read_compressed(*between).sequences, 0u);
        }
        ASSERT_EQ(uses->type, BlockType::Compressed);
        const CompressedBlock read = read_compressed(*uses);
        EXPECT_EQ(read.literals, LiteralsType::Treeless) << "the letters' table is not reused";
        EXPECT_EQ(read.modes, kAllRle);
        EXPECT_EQ(read.offset_values, std::vector<std::uint32_t>(last.size(), 1))
            << "the offset is not coded as the first repeat offset";
        testing::expect_every_decoder_reads(frame.bytes, input.bytes());
    }
}

}  // namespace
}  // namespace zembrix::archive
