// The frame decoder on its own: frames of every window one after another, each block decoded
// only where no reader holds bytes any more, its ring taken from the budget and given back,
// and windows too large for it refused as the zstd program refuses them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "archive/frame_decoder.hpp"
#include "zstd_frame.hpp"

namespace zembrix::archive {
namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

// The compressed bytes, read in pieces of whatever size the decoder asks for.
ReadSome read_from(const std::string& compressed) {
    auto left = std::make_shared<std::string_view>(compressed);
    return [left](std::span<std::byte> room) -> Result<std::size_t> {
        const std::size_t n = std::min(room.size(), left->size());
        std::memcpy(room.data(), left->data(), n);
        left->remove_prefix(n);
        return n;
    };
}

// Readers that hold every piece handed out until the decoder asks for its room, and check,
// whenever they look, that no piece they hold was written over or moved.
class Holder : public HeldBytes {
  public:
    void hold(std::span<const std::byte> bytes, std::uint64_t end) {
        held_.push_back(
            {bytes, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), end});
    }
    void wait_released(std::uint64_t position) override {
        expect_intact();
        asked_ = std::max(asked_, position);
        // What lies before the position is let go; a piece it cuts keeps its later part.
        std::vector<Held> kept;
        for (Held& h : held_) {
            const std::uint64_t begin = h.end - h.bytes.size();
            if (h.end <= position) continue;
            if (begin < position) {
                const auto gone = static_cast<std::size_t>(position - begin);
                h.bytes = h.bytes.subspan(gone);
                h.copy.erase(0, gone);
            }
            kept.push_back(std::move(h));
        }
        held_ = std::move(kept);
    }
    void expect_intact() const {
        for (const Held& h : held_)
            ASSERT_TRUE(std::memcmp(h.bytes.data(), h.copy.data(), h.copy.size()) == 0)
                << "held bytes before payload position " << h.end << " were written over";
    }
    // The furthest position the decoder waited for.
    std::uint64_t asked() const { return asked_; }

  private:
    struct Held {
        std::span<const std::byte> bytes;
        std::string copy;
        std::uint64_t end;
    };
    std::vector<Held> held_;
    std::uint64_t asked_ = 0;
};

std::string noise(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(rng() % 5 == 0 ? rng() : 'a' + rng() % 4);
    return s;
}

// Decodes `compressed` with `holder` as its readers, who hold everything handed out until asked;
// `on_piece` sees each piece with the position after it.
Result<std::string> decode(const std::string& compressed, std::size_t lag, Holder& holder,
                           MemoryBudget& budget,
                           const std::function<void(std::uint64_t)>& on_piece = {}) {
    auto decoder = FrameDecoder::create(read_from(compressed), lag, &holder, budget);
    if (!decoder) return std::unexpected(decoder.error());
    std::string out;
    for (;;) {
        auto piece = (*decoder)->next();
        if (!piece) return std::unexpected(piece.error());
        if (piece->empty()) break;
        holder.expect_intact();
        holder.hold(*piece, (*decoder)->position());
        out.append(reinterpret_cast<const char*>(piece->data()), piece->size());
        if (on_piece) on_piece((*decoder)->position());
    }
    holder.expect_intact();
    return out;
}

TEST(FrameDecoder, FramesOfEveryWindowDecodeWithoutWritingOverWhatIsHeld) {
    const std::string small = noise(20'000, 1), middle = noise(300'000, 2),
                      large = noise(12 * MiB, 3), last = noise(5'000, 4);
    std::string compressed;
    // A window of 1 KiB and its size declared: a ring of the frame's size.
    testing::append_raw_frame(compressed, small, small.size(), 0, 10);
    compressed += testing::skippable_frame("between");
    // Then a ring of 8 MiB, which replaces it.
    testing::append_raw_frame(compressed, middle, std::nullopt, 0, 23);
    // A compressed frame, more than the ring beyond its window: the ring wraps.
    compressed += testing::zstd_frame(large);
    testing::append_raw_frame(compressed, last, last.size(), 0, 10);
    for (const std::size_t lag : {std::size_t{0}, std::size_t{64} << 10, std::size_t{4} << 20}) {
        SCOPED_TRACE(lag);
        Holder holder;
        MemoryBudget budget(1024 * MiB);
        bool second_frame_seen = false;
        auto out = decode(compressed, lag, holder, budget, [&](std::uint64_t position) {
            // The first frame's ring goes only once everything in it was let go.
            if (position > small.size() && !second_frame_seen) {
                second_frame_seen = true;
                EXPECT_GE(holder.asked(), small.size());
            }
        });
        ASSERT_TRUE(out) << out.error().message();
        EXPECT_TRUE(*out == small + middle + large + last);
    }
}

TEST(FrameDecoder, BlocksOfOneByteWrapASmallRingAgainAndAgain) {
    // Each block its own piece, in a ring of three blocks: the decoder's count of what it
    // holds grows with the ring's wraps, not with the blocks.
    const std::string content = noise(100'000, 5);
    std::string compressed;
    const auto le = [&](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) compressed.push_back(static_cast<char>(v >> (8 * i)));
    };
    le(0xFD2FB528, 4);
    le(0x00, 1);
    le(0, 1);  // a window of 1 KiB
    for (std::size_t i = 0; i < content.size(); ++i) {
        le(1 << 3 | (i + 1 == content.size()), 3);
        compressed.push_back(content[i]);
    }
    Holder holder;
    MemoryBudget budget(64 * MiB);
    auto out = decode(compressed, 0, holder, budget);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_TRUE(*out == content);
}

TEST(FrameDecoder, WindowsBeyond128MiBAreRefusedWhateverTheFrameDeclares) {
    const std::string content = "x";
    struct Case {
        const char* name;
        std::optional<std::uint64_t> declared;
        int window_log, eighths;
    };
    const Case cases[] = {
        {"144 MiB, its size declared", content.size(), 27, 1},
        {"144 MiB, its size unknown", std::nullopt, 27, 1},
        {"2 GiB, declaring 1 GiB", std::uint64_t{1} << 30, 31, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string compressed;
        testing::append_raw_frame(compressed, content, c.declared, 0, c.window_log, c.eighths);
        MemoryBudget budget(64 * 1024 * MiB);
        {
            Holder holder;
            auto out = decode(compressed, 0, holder, budget);
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error().message(), "Frame requires too much memory for decoding");
        }
        EXPECT_EQ(budget.left(), 64 * 1024 * MiB);
    }
}

TEST(FrameDecoder, ItsRingAndInputAreTakenFromTheBudgetAndGivenBack) {
    const std::string content = noise(2 * MiB, 6);
    std::string compressed;
    testing::append_raw_frame(compressed, content, std::nullopt, 0, 23);  // 8 MiB, size unknown
    const std::size_t lag = 4 * MiB;
    const std::uint64_t start = 64 * MiB;
    MemoryBudget budget(start);
    {
        auto decoder = FrameDecoder::create(read_from(compressed), lag, nullptr, budget);
        ASSERT_TRUE(decoder);
        const std::uint64_t fixed = start - budget.left();
        EXPECT_GT(fixed, 3 * MiB) << "the input buffer";
        ASSERT_TRUE((*decoder)->next());
        // The window and the two blocks around it; the lag is the caller's.
        EXPECT_EQ(start - budget.left(), fixed + 8 * MiB + 2 * 128 * 1024);
    }
    EXPECT_EQ(budget.left(), start);
    // A budget that cannot hold the window refuses the frame as too large a window.
    for (const std::uint64_t small : {10 * MiB, 2 * MiB}) {
        SCOPED_TRACE(small);
        MemoryBudget tight(small);
        Holder holder;
        auto out = decode(compressed, lag, holder, tight);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().message(), small < 4 * MiB
                                             ? "out of memory"
                                             : "Frame requires too much memory for decoding");
        EXPECT_EQ(tight.left(), small);
    }
}

}  // namespace
}  // namespace zembrix::archive
