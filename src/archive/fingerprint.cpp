// Fingerprints through libxxhash's XXH3.
#include "archive/fingerprint.hpp"

#include <xxhash.h>

#include <new>

namespace zembrix::archive {
namespace {

// Puts the low 64 bits first, the order FoldedFingerprint keeps as low and high.
Fingerprint of(XXH128_hash_t h) {
    return {h.low64, h.high64};
}

}  // namespace

// Seeding with the chunk number gives the same digest FingerprintStream makes for that chunk, so
// folded chunk fingerprints equal the stream's.
Fingerprint chunk_fingerprint(std::span<const std::byte> chunk, std::uint64_t index) {
    return of(XXH3_128bits_withSeed(chunk.data(), chunk.size(), index));
}

FingerprintStream::FingerprintStream() : state_(XXH3_createState()) {
    // A failed state allocation is reported as bad_alloc, which first reads treat as out of
    // memory.
    if (!state_) throw std::bad_alloc();
    XXH3_128bits_reset_withSeed(static_cast<XXH3_state_t*>(state_), 0);
}

FingerprintStream::~FingerprintStream() {
    XXH3_freeState(static_cast<XXH3_state_t*>(state_));
}

void FingerprintStream::update(std::span<const std::byte> bytes) {
    auto* state = static_cast<XXH3_state_t*>(state_);
    while (!bytes.empty()) {
        // Takes at most what the current chunk still lacks: with 576 bytes left and 1000 given,
        // 576 close the chunk and 424 begin the next.
        const std::size_t step = std::min(bytes.size(), kFingerprintChunk - in_chunk_);
        XXH3_128bits_update(state, bytes.data(), step);
        in_chunk_ += step;
        bytes = bytes.subspan(step);
        if (in_chunk_ == kFingerprintChunk) {
            const Fingerprint f = of(XXH3_128bits_digest(state));
            folded_[0] ^= f[0];
            folded_[1] ^= f[1];
            XXH3_128bits_reset_withSeed(state, ++chunk_);
            in_chunk_ = 0;
        }
    }
}

Fingerprint FingerprintStream::finish() {
    auto* state = static_cast<XXH3_state_t*>(state_);
    // A last chunk cut short counts, and so does an empty file's one empty chunk.
    if (in_chunk_ > 0 || chunk_ == 0) {
        const Fingerprint f = of(XXH3_128bits_digest(state));
        folded_[0] ^= f[0];
        folded_[1] ^= f[1];
    }
    const Fingerprint whole = folded_;
    // Clearing everything lets one stream serve file after file; first reads call finish after a
    // failure just for this reset.
    folded_ = {};
    chunk_ = 0;
    in_chunk_ = 0;
    XXH3_128bits_reset_withSeed(state, 0);
    return whole;
}

}  // namespace zembrix::archive
