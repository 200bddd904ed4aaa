// Argument lookup and conversion with the page-visible error texts.
#include "framework/args.hpp"

#include "framework/debug_text.hpp"

namespace zembrix::desktop::framework {

std::string found_text(const Json& value) {
    switch (value.type()) {
        // Each JSON type is named in the form shown in the error text; "discarded" falls through
        // to "unit value".
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer:
            // Integers are stored as either signed or unsigned, and both are named "integer"; for
            // example, -3 gives "integer `-3`".
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Json::value_t::number_float:
            return "floating point `" + float_text(value.get<double>()) + "`";
        case Json::value_t::string:
            return "string " + debug_quoted(value.get_ref<const std::string&>());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        case Json::value_t::binary:
            return "byte array";
        case Json::value_t::discarded:
            break;
    }
    return "unit value";
}

std::string invalid_type(const Json& found, std::string_view expected) {
    // For example, a JSON true checked against "a string" gives "invalid type: boolean `true`,
    // expected a string".
    return "invalid type: " + found_text(found) + ", expected " + std::string(expected);
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += reason;
    return text;
}

std::expected<std::reference_wrapper<const Json>, std::string> arg_value(const CommandArgs& call,
                                                                         std::string_view key) {
    const std::string command = call.command;
    // Empty args means the call carried a raw byte body.
    if (!call.args) {
        return std::unexpected(invalid_args(key, command,
                                            "command " + command + " expected a value for key " +
                                                std::string(key) +
                                                " but the IPC call used a bytes payload"));
    }
    // Arguments that are not an object fall through to the missing-key error; for example, an
    // array gives "missing required key".
    if (call.args->is_object()) {
        const auto found = call.args->find(std::string(key));
        // The reference points into call.args, so it stays valid only while call lives.
        if (found != call.args->end()) return std::cref(*found);
    }
    return std::unexpected(invalid_args(
        key, command, "command " + command + " missing required key " + std::string(key)));
}

std::expected<std::string, std::string> string_from_json(const Json& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

std::expected<bool, std::string> read_bool(const CommandArgs& call, std::string_view key) {
    return read_arg<bool>(call, key, [](const Json& value) -> std::expected<bool, std::string> {
        if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
        return value.get<bool>();
    });
}

std::expected<std::string, std::string> read_string(const CommandArgs& call, std::string_view key) {
    return read_arg<std::string>(call, key, string_from_json);
}

}  // namespace zembrix::desktop::framework
