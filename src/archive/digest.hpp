// SHA-256 digests of entry data.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <span>

#include "archive/records.hpp"

namespace zembrix::archive {

// SHA-256 digests one buffer after another in one context of the crypto library. Throws
// std::bad_alloc when the library cannot allocate what it needs, like any allocation of the
// operations, which turn it into "out of memory".
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    Digest digest(std::span<const std::byte> data);

    // The digest of data given in pieces: start, each piece in order, then finish.
    void start();
    void update(std::span<const std::byte> data);
    Digest finish();

  private:
    EVP_MD_CTX* ctx_;
};

// The SHA-256 digest of `data`, in a context of its own; throws as Sha256 does.
Digest sha256_digest(std::span<const std::byte> data);

}  // namespace zembrix::archive
