// Reads arbitrary bytes as the update manifest, the body the update check receives from the
// network. A manifest read back from its own JSON is the same manifest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "updater/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using zembrix::updater::deserialize_update_manifest;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto manifest = deserialize_update_manifest(body);
    if (!manifest) return 0;
    nlohmann::ordered_json json = {{"version", manifest->version},
                                   {"installer_url", manifest->installer_url},
                                   {"notes", nullptr}};
    if (manifest->notes) json["notes"] = *manifest->notes;
    std::string text;
    try {
        text = json.dump();
    } catch (const nlohmann::json::exception&) {
        std::abort();  // a text that is no UTF-8 was taken in
    }
    auto again = deserialize_update_manifest(text);
    if (!again || *again != *manifest) std::abort();
    return 0;
}
