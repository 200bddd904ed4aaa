// The reader's messages are the page contract's, so each rule's order is kept as written.
#include "commands/update_info.hpp"

#include <array>

#include "core/utf8.hpp"
#include "framework/args.hpp"

namespace zembrix::desktop::commands {
namespace {

using framework::Json;

// Named in the refusal when the value is neither an object nor an array.
constexpr const char* kExpectedStruct = "struct UpdateInfo";

// Null passes only where it is allowed. Any other non-string gives invalid_type's message
// expecting "a string".
std::optional<std::string> type_error(const Json& value, bool null_allowed) {
    if (value.is_string() || (null_allowed && value.is_null())) return std::nullopt;
    return framework::invalid_type(value, "a string");
}

std::optional<std::string> optional_text(const Json& value) {
    if (value.is_null()) return std::nullopt;
    return value.get<std::string>();
}

// Every present known member is type-checked before any presence check, so {"notes": 1} reports
// the type of notes rather than the missing version.
std::expected<UpdateInfo, std::string> from_object(const Json& object) {
    // Members are judged in the alphabetical order of their keys.
    struct Member {
        const char* key;
        bool null_allowed;
    };
    constexpr std::array<Member, 3> members{
        {{"installer_url", false}, {"notes", true}, {"version", false}}};
    for (const Member& member : members) {
        const auto found = object.find(member.key);
        if (found == object.end()) continue;
        if (auto error = type_error(*found, member.null_allowed)) return std::unexpected(*error);
    }
    // A missing version is reported before a missing installer_url, so {} gives "missing field
    // `version`".
    if (!object.contains("version")) return std::unexpected("missing field `version`");
    if (!object.contains("installer_url")) return std::unexpected("missing field `installer_url`");
    UpdateInfo info;
    info.version = object.at("version").get<std::string>();
    info.installer_url = object.at("installer_url").get<std::string>();
    // An absent notes and a null notes both leave notes empty.
    if (const auto notes = object.find("notes"); notes != object.end())
        info.notes = optional_text(*notes);
    return info;
}

std::expected<UpdateInfo, std::string> from_array(const Json& array) {
    const std::size_t length = array.size();
    // Only the first three elements are type-checked, and before the length. So ["1", 2] reports a
    // type error, while ["1", "u", null, 5] reaches the length check.
    for (std::size_t i = 0; i < length && i < 3; ++i) {
        if (auto error = type_error(array[i], i == 2)) return std::unexpected(*error);
    }
    // Example: ["1", "u"] gives "invalid length 2, expected struct UpdateInfo with 3 elements".
    if (length < 3) {
        return std::unexpected("invalid length " + std::to_string(length) +
                               ", expected struct UpdateInfo with 3 elements");
    }
    if (length > 3) {
        return std::unexpected("invalid length " + std::to_string(length) +
                               ", expected fewer elements in array");
    }
    return UpdateInfo{array[0].get<std::string>(), array[1].get<std::string>(),
                      optional_text(array[2])};
}

}  // namespace

framework::Json to_json(const UpdateInfo& info) {
    Json json = Json::object();
    // Every text is made valid UTF-8 before it goes to the page.
    json["version"] = utf8_lossy(info.version);
    json["installer_url"] = utf8_lossy(info.installer_url);
    json["notes"] = info.notes ? Json(utf8_lossy(*info.notes)) : Json(nullptr);
    return json;
}

std::expected<UpdateInfo, std::string> update_info_from_json(const framework::Json& value) {
    if (value.is_object()) return from_object(value);
    if (value.is_array()) return from_array(value);
    return std::unexpected(framework::invalid_type(value, kExpectedStruct));
}

}  // namespace zembrix::desktop::commands
