// The update offer as the page sees it, read back from the page when it asks to install.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "framework/command.hpp"

namespace zembrix::desktop::commands {

struct UpdateInfo {
    std::string version;
    std::string installer_url;
    std::optional<std::string> notes;

    friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

// {"version":…,"installer_url":…,"notes":… or null}.
framework::Json to_json(const UpdateInfo& info);

// An object ("version" and "installer_url" strings, "notes" a string, null or left out, other
// members ignored) or an array of the three values in that order. The reason when refused:
// the first wrong-typed known member in key order, then a missing "version", then a missing
// "installer_url"; for arrays the first wrong element, then the length.
std::expected<UpdateInfo, std::string> update_info_from_json(const framework::Json& value);

}  // namespace zembrix::desktop::commands
