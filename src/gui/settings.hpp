// The window's two persisted choices, language and theme, in settings.json below the local
// application-data folder. The desktop application reads the same file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace zembrix::gui {

enum class Language : std::uint8_t { SpanishLatam = 0, English = 1 };
enum class Theme : std::uint8_t { Automatic = 0, Light = 1, Dark = 2 };

struct AppSettings {
    Language language = Language::SpanishLatam;
    Theme theme = Theme::Automatic;

    friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// "<local app data>/Zembrix/settings.json"; absent when no local application-data folder is
// known. Nothing is checked on disk.
std::optional<std::filesystem::path> settings_path();

// The file's exact text: four lines, no line feed after the last (57 bytes for the defaults).
std::string settings_text(Language language, Theme theme);

// The strict reader of the file's bytes: the object or two-element array form, names exactly
// as written, no duplicates, nothing but whitespace around; nothing on any failure.
std::optional<AppSettings> parse_settings(std::string_view bytes);

// Writes the file, creating its folders: a new file beside it is renamed over it, so it is
// replaced whole or not at all, and whatever is at its name is never written through. Fails
// with "LOCALAPPDATA is unavailable", "invalid settings path" or the operating system's error
// text.
Result<> save_settings(Language language, Theme theme);

// The stored choices, or both defaults when the file is missing, unreadable, anything but a
// regular file (never waited for), larger than 64 KiB or invalid.
AppSettings load_settings();

}  // namespace zembrix::gui
