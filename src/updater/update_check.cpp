// The update check: address, one GET, the strict manifest reader, the version comparison.
#include "updater/update_check.hpp"

#include <cstdlib>

#include "core/utf8.hpp"
#include "core/version.hpp"
#include "updater/http.hpp"
#include "updater/version.hpp"

#ifndef ZEMBRIX_UPDATE_HOST
#error "ZEMBRIX_UPDATE_HOST must name the host of the built-in manifest address"
#endif

namespace zembrix::updater {

std::string manifest_address() {
    if (const char* value = std::getenv("ZEMBRIX_UPDATE_MANIFEST_URL");
        value && !validate_utf8(value))
        return value;
    return "https://" ZEMBRIX_UPDATE_HOST "/zembrix/latest.json";
}

Result<std::optional<UpdateManifest>> check_for_update() {
    const std::string address = manifest_address();
    auto response = HttpResponse::get(address);
    if (!response)
        return fail(response.error().context("failed to fetch update manifest from " + address));

    const auto parse_failure = [](const Error& reason) {
        return fail(Error("Failed to read JSON: " + reason.message())
                        .context("failed to parse update manifest"));
    };
    auto body = response->read_to_end();
    if (!body) return parse_failure(body.error());
    auto manifest = deserialize_update_manifest(*body);
    if (!manifest) return parse_failure(manifest.error());

    if (parse_version(manifest->version) > parse_version(kVersion))
        return std::optional<UpdateManifest>(std::move(*manifest));
    return std::optional<UpdateManifest>();
}

}  // namespace zembrix::updater
