// A fast fingerprint of a file's bytes, so that pack tells whether its second read of a file
// gave the bytes its first read hashed. The file is cut into chunks at fixed offsets; each
// chunk's XXH3 (seeded with its number, so that chunks cannot trade places) is folded in by
// exclusive or, so the chunks may be fingerprinted in any order, on any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zembrix::archive {

inline constexpr std::size_t kFingerprintChunk = std::size_t{1} << 20;

using Fingerprint = std::array<std::uint64_t, 2>;

// The fingerprint of chunk `index` (its bytes at index * kFingerprintChunk).
Fingerprint chunk_fingerprint(std::span<const std::byte> chunk, std::uint64_t index);

// A file's bytes given in pieces from its start, chunk after chunk.
class FingerprintStream {
  public:
    FingerprintStream();
    ~FingerprintStream();
    FingerprintStream(const FingerprintStream&) = delete;
    FingerprintStream& operator=(const FingerprintStream&) = delete;

    void update(std::span<const std::byte> bytes);
    // The whole file's, after its last piece; the stream begins again.
    Fingerprint finish();

  private:
    void* state_;  // the XXH3 state, kept out of this header
    std::uint64_t chunk_ = 0;
    std::size_t in_chunk_ = 0;
    Fingerprint folded_{};
};

// A fingerprint folded together from chunks as they come, from several threads.
struct FoldedFingerprint {
    std::atomic<std::uint64_t> low{0}, high{0};
    void add(const Fingerprint& f) {
        low.fetch_xor(f[0], std::memory_order_relaxed);
        high.fetch_xor(f[1], std::memory_order_relaxed);
    }
    Fingerprint value() const { return {low.load(), high.load()}; }
};

}  // namespace zembrix::archive
