// Reads arbitrary bytes as the native window's settings file: whatever it takes in, the file it
// writes for those choices reads back as the same choices.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "gui/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zembrix::gui;
    const auto settings =
        parse_settings(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!settings) return 0;
    if (parse_settings(settings_text(settings->language, settings->theme)) != settings)
        std::abort();
    return 0;
}
