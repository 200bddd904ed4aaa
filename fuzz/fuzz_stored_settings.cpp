// Reads arbitrary bytes as the settings file the desktop application reads. What it takes in
// reads back the same from its own JSON, and a file that the native window's reader takes in
// too means the same choices to both programs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "commands/initial_state.hpp"
#include "gui/settings.hpp"

namespace {

using zembrix::desktop::commands::StoredSettings;

nlohmann::json field(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// The window's choice as the desktop reads the same file: a name, or nothing for the default.
bool same_choice(const std::optional<std::string>& stored, std::string_view name, bool is_default) {
    return stored ? *stored == name : is_default;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zembrix;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto stored = desktop::commands::parse_stored_settings(bytes);
    if (!stored) return 0;

    std::string text;
    try {
        text =
            nlohmann::json{{"language", field(stored->language)}, {"theme", field(stored->theme)}}
                .dump();
    } catch (const nlohmann::json::exception&) {
        std::abort();  // a text that is no UTF-8 was taken in
    }
    if (desktop::commands::parse_stored_settings(text) != stored) std::abort();

    if (const auto window = gui::parse_settings(bytes)) {
        const bool english = window->language == gui::Language::English;
        const char* theme = window->theme == gui::Theme::Light  ? "light"
                            : window->theme == gui::Theme::Dark ? "dark"
                                                                : "automatic";
        const bool automatic = window->theme == gui::Theme::Automatic;
        if (!same_choice(stored->language, english ? "english" : "spanish_latam", !english) ||
            !same_choice(stored->theme, theme, automatic))
            std::abort();
    }
    return 0;
}
