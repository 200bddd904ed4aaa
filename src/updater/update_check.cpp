// The update check: address, one GET, the strict manifest reader, the version comparison.
#include "updater/update_check.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>

#include "core/utf8.hpp"
#include "core/version.hpp"
#include "updater/http.hpp"
#include "updater/version.hpp"

#ifndef ZEMBRIX_UPDATE_HOST
#error "ZEMBRIX_UPDATE_HOST must name the host of the built-in manifest address"
#endif

namespace zembrix::updater {
namespace {

// The manifest reader's failure, as the cause the check reports.
Error unreadable(const Error& reason) {
    return Error("Failed to read JSON: " + reason.message());
}

Error too_large() {
    return Error("the update manifest is larger than " + std::to_string(kMaxManifestSize) +
                 " bytes");
}

// The whole body, or why it could not be had: the reader's failure, the client's time-out
// itself, or the bound.
Result<std::string> read_manifest_body(HttpResponse& response) {
    // A length announced beyond the bound needs no reading to be refused.
    if (const auto length = response.header("Content-Length")) {
        std::uint64_t announced = 0;
        const char* end = length->data() + length->size();
        const auto [stop, ec] = std::from_chars(length->data(), end, announced);
        if (stop == end && (ec == std::errc::result_out_of_range ||
                            (ec == std::errc() && announced > kMaxManifestSize)))
            return fail(too_large());
    }
    std::string body;
    std::array<std::byte, 16384> chunk;
    for (;;) {
        auto n = response.read(chunk);
        if (!n) return fail(response.timed_out() ? n.error() : unreadable(n.error()));
        if (*n == 0) return body;
        if (body.size() + *n > kMaxManifestSize) return fail(too_large());
        body.append(reinterpret_cast<const char*>(chunk.data()), *n);
    }
}

}  // namespace

std::string manifest_address() {
    if (const char* value = std::getenv("ZEMBRIX_UPDATE_MANIFEST_URL");
        value && !validate_utf8(value))
        return value;
    return "https://" ZEMBRIX_UPDATE_HOST "/zembrix/latest.json";
}

Result<std::optional<UpdateManifest>> check_for_update() {
    const std::string address = manifest_address();
    auto response = HttpResponse::get(address, client_settings().manifest_time_out);
    if (!response)
        return fail(response.error().context("failed to fetch update manifest from " + address));

    auto body = read_manifest_body(*response);
    if (!body) return fail(body.error().context("failed to parse update manifest"));
    auto manifest = deserialize_update_manifest(*body);
    if (!manifest)
        return fail(unreadable(manifest.error()).context("failed to parse update manifest"));

    if (parse_version(manifest->version) > parse_version(kVersion))
        return std::optional<UpdateManifest>(std::move(*manifest));
    return std::optional<UpdateManifest>();
}

}  // namespace zembrix::updater
