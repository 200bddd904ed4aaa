// SHA-256 through OpenSSL's EVP interface.
#include "archive/digest.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <exception>
#include <new>
#include <system_error>

namespace zembrix::archive {

namespace {

// The crypto library sets up its shared state on first use, and when that fails for want of
// memory it goes on with the half-made state and crashes. So SHA-256 is fetched once, as the
// program loads, before any operation can have used the memory up; should even that fail,
// every digest fails as out of memory without reaching the library again.
const EVP_MD* sha256_method() {
    static EVP_MD* const method = [] {
        EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        if (!fetched) ERR_clear_error();
        return fetched;
    }();
    return method;
}

[[maybe_unused]] const EVP_MD* const fetched_at_load = sha256_method();

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_) throw std::bad_alloc();
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(ctx_);
}

Digest Sha256::digest(std::span<const std::byte> data) {
    const EVP_MD* method = sha256_method();
    Digest digest{};
    unsigned int length = 0;
    if (!method || EVP_DigestInit_ex2(ctx_, method, nullptr) != 1 ||
        EVP_DigestUpdate(ctx_, data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(ctx_, reinterpret_cast<unsigned char*>(digest.data()), &length) != 1 ||
        length != digest.size()) {
        // The library fails here only when it cannot allocate; its queued errors would
        // otherwise stay with the thread.
        ERR_clear_error();
        throw std::bad_alloc();
    }
    return digest;
}

void Sha256::start() {
    const EVP_MD* method = sha256_method();
    if (!method || EVP_DigestInit_ex2(ctx_, method, nullptr) != 1) {
        ERR_clear_error();
        throw std::bad_alloc();
    }
}

void Sha256::update(std::span<const std::byte> data) {
    if (EVP_DigestUpdate(ctx_, data.data(), data.size()) != 1) {
        ERR_clear_error();
        throw std::bad_alloc();
    }
}

Digest Sha256::finish() {
    Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx_, reinterpret_cast<unsigned char*>(digest.data()), &length) != 1 ||
        length != digest.size()) {
        ERR_clear_error();
        throw std::bad_alloc();
    }
    return digest;
}

Digest sha256_digest(std::span<const std::byte> data) {
    return Sha256().digest(data);
}

}  // namespace zembrix::archive
