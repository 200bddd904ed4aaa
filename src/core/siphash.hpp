// SipHash-2-4, a hash keyed with a secret: for tables of names that outside input chooses, where
// names made to collide under a public hash would turn each look-up into a scan.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zembrix {

using SipKey = std::array<std::uint64_t, 2>;

// A key drawn from the system's random source once per process.
const SipKey& process_sip_key();

// Hashes the bytes given to update, in order, as one message.
class SipHasher {
  public:
    explicit SipHasher(const SipKey& key);
    void update(std::span<const std::byte> bytes);
    // The hash of everything given so far.
    std::uint64_t finish() const;

  private:
    void compress(std::uint64_t word);

    std::array<std::uint64_t, 4> v_;
    std::uint64_t tail_ = 0;    // the bytes after the last whole word, little-endian
    std::uint64_t length_ = 0;  // all bytes given
};

// The hash of `bytes` on its own.
std::uint64_t siphash(const SipKey& key, std::span<const std::byte> bytes);

}  // namespace zembrix
