// The start-up state the page asks for first: language and theme seeded from the settings
// file the native window writes, and the archive named on the command line.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/command.hpp"

namespace zembrix::desktop::commands {

// The desktop application's read-only view of settings.json: any text for either field.
struct StoredSettings {
    std::optional<std::string> language;
    std::optional<std::string> theme;

    friend bool operator==(const StoredSettings&, const StoredSettings&) = default;
};

struct InitialState {
    std::string language;  // "es" or "en"
    std::string theme;     // "system" or the stored theme text
    std::optional<std::string> archive;

    friend bool operator==(const InitialState&, const InitialState&) = default;
};

// Reads the settings file's bytes: one JSON object ("language", "theme", each a string or
// null; other keys skipped, a known key twice refused) or an array of exactly those two values,
// then only whitespace. Nothing for any other content (also a byte-order mark or nesting deeper
// than 128).
std::optional<StoredSettings> parse_stored_settings(std::string_view bytes);

// The settings file below the local application-data folder ("Zembrix/settings.json"), read
// and parsed; nothing when the folder is unknown or the file is missing, unreadable, anything
// but a regular file (never waited for), larger than 64 KiB or malformed.
std::optional<StoredSettings> load_stored_settings();

// The first argument whose last path component's extension is "zorv" in any letter case
// ("\" and "/" separate components; trailing separators ignored); nothing when none is.
std::optional<std::string> find_archive_argument(std::span<const std::string> arguments);

// The state from the stored settings and the process's arguments (the program's path first,
// never taken as the archive). The archive is the argument as given, made valid UTF-8.
InitialState make_initial_state(const std::optional<StoredSettings>& stored,
                                std::span<const std::string> process_arguments);

// {"language":…,"theme":…,"archive":… or null}.
framework::Json to_json(const InitialState& state);

}  // namespace zembrix::desktop::commands
