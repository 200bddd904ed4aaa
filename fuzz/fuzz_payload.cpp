// Decodes arbitrary bytes as a payload; whatever decodes must encode back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "archive/format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zembrix::archive;
    zembrix::GrowableBuffer bytes;
    if (!bytes.reserve_exact(size)) return 0;
    if (size) std::memcpy(bytes.data(), data, size);
    bytes.resize(size);
    auto payload = decode_payload(std::move(bytes));
    if (!payload) return 0;
    (void)validate_metadata(payload->metadata);
    const auto encoded = encode_records(*payload);
    // Decoding ignores trailing bytes, so the encoding is a prefix of the input.
    if (encoded.size() > size || std::memcmp(encoded.data(), data, encoded.size()) != 0)
        std::abort();
    return 0;
}
