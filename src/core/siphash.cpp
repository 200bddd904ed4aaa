// SipHash-2-4 as its authors define it: two compression rounds per word, four to finish.
#include "core/siphash.hpp"

#include <bit>
#include <exception>
#include <random>

#include "core/error.hpp"

namespace zembrix {
namespace {

// One SipRound of add, rotate and xor steps that mixes the four state words; compress runs it
// twice per word and finish runs it four times.
void sip_round(std::array<std::uint64_t, 4>& v) {
    v[0] += v[1];
    v[1] = std::rotl(v[1], 13);
    v[1] ^= v[0];
    v[0] = std::rotl(v[0], 32);
    v[2] += v[3];
    v[3] = std::rotl(v[3], 16);
    v[3] ^= v[2];
    v[0] += v[3];
    v[3] = std::rotl(v[3], 21);
    v[3] ^= v[0];
    v[2] += v[1];
    v[1] = std::rotl(v[1], 17);
    v[1] ^= v[2];
    v[2] = std::rotl(v[2], 32);
}

}  // namespace

const SipKey& process_sip_key() {
    // Built once, on the first call; each key word joins two draws, the first shifted up by 32
    // bits.
    static const SipKey key = [] {
        try {
            std::random_device source;
            const auto word = [&] {
                return (std::uint64_t{source()} << 32) ^ std::uint64_t{source()};
            };
            return SipKey{word(), word()};
        } catch (const std::exception&) {
            // Without a random key the process stops instead of hashing.
            fatal("failed to read the system's random source");
        }
    }();
    return key;
}

SipHasher::SipHasher(const SipKey& key)
    : v_{key[0] ^ 0x736f6d6570736575ull, key[1] ^ 0x646f72616e646f6dull,
         key[0] ^ 0x6c7967656e657261ull, key[1] ^ 0x7465646279746573ull} {}

void SipHasher::compress(std::uint64_t word) {
    v_[3] ^= word;
    sip_round(v_);
    sip_round(v_);
    v_[0] ^= word;
}

void SipHasher::update(std::span<const std::byte> bytes) {
    std::size_t i = 0;
    const auto add_byte = [&] {
        // Each byte goes into tail_ at byte position length_ % 8. When the eighth byte arrives,
        // the word is compressed and the tail is cleared.
        tail_ |= std::uint64_t{std::to_integer<std::uint8_t>(bytes[i++])} << (8 * (length_ % 8));
        if (++length_ % 8 == 0) {
            compress(tail_);
            tail_ = 0;
        }
    };
    while (i < bytes.size() && length_ % 8 != 0) add_byte();
    for (; bytes.size() - i >= 8; i += 8, length_ += 8) {
        std::uint64_t word = 0;
        // Reading k from 7 down to 0 leaves byte i in the lowest 8 bits, which is little-endian
        // order.
        for (int k = 7; k >= 0; --k)
            word =
                (word << 8) | std::to_integer<std::uint8_t>(bytes[i + static_cast<std::size_t>(k)]);
        compress(word);
    }
    while (i < bytes.size()) add_byte();
}

// Works on a copy, so more update calls may follow and finish may run again.
std::uint64_t SipHasher::finish() const {
    SipHasher last = *this;
    // The leftover bytes go in with the length's low byte in the top byte; for 11 bytes, that is 3
    // tail bytes and 11 << 56.
    last.compress(tail_ | (length_ << 56));
    last.v_[2] ^= 0xff;
    for (int i = 0; i < 4; ++i) sip_round(last.v_);
    return last.v_[0] ^ last.v_[1] ^ last.v_[2] ^ last.v_[3];
}

std::uint64_t siphash(const SipKey& key, std::span<const std::byte> bytes) {
    SipHasher hasher(key);
    hasher.update(bytes);
    return hasher.finish();
}

}  // namespace zembrix
