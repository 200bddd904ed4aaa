// Typed readers of a command call's arguments, with the error texts the page receives.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/command.hpp"

namespace zembrix::desktop::framework {

// What a command body keeps of its call to read arguments from, possibly on another thread.
struct CommandArgs {
    std::string command;
    std::optional<Json> args;  // empty when the call carried a raw byte body

    static CommandArgs of(const Invoke& invoke) { return {invoke.command, invoke.args}; }
};

// How a value is named in a type error: "null", "boolean `true`", "integer `-3`",
// "floating point `1.5`", "string \"text\"" (debug-quoted), "sequence", "map".
std::string found_text(const Json& value);

// "invalid type: <found>, expected <expected>".
std::string invalid_type(const Json& found, std::string_view expected);

// "invalid args `<key>` for command `<command>`: <reason>".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// The value under `key`, or the whole argument error for a bytes payload or a missing key (an
// arguments value that is not an object holds no key).
std::expected<std::reference_wrapper<const Json>, std::string> arg_value(const CommandArgs& call,
                                                                         std::string_view key);

// Reads `key` with `convert`, which gives the value or the reason it was refused; the reason
// comes back behind the "invalid args" prefix.
template <class T, class Convert>
std::expected<T, std::string> read_arg(const CommandArgs& call, std::string_view key,
                                       Convert&& convert) {
    auto value = arg_value(call, key);
    if (!value) return std::unexpected(std::move(value.error()));
    std::expected<T, std::string> converted = convert(value->get());
    if (!converted) return std::unexpected(invalid_args(key, call.command, converted.error()));
    return converted;
}

// A boolean only from a JSON boolean; otherwise the error with expected "a boolean".
std::expected<bool, std::string> read_bool(const CommandArgs& call, std::string_view key);

// A text only from a JSON string; otherwise the error with expected "a string".
std::expected<std::string, std::string> read_string(const CommandArgs& call, std::string_view key);

// The conversion of read_string on its own: the text, or the type-error reason.
std::expected<std::string, std::string> string_from_json(const Json& value);

}  // namespace zembrix::desktop::framework
