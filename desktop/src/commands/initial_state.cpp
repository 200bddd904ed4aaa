// Settings are read with a SAX pass so that duplicates, depth and value kinds are judged
// exactly as the file format requires, without building a document.
#include "commands/initial_state.hpp"

#include <array>

#include "core/ascii.hpp"
#include "core/utf8.hpp"
#include "platform/app_data.hpp"

namespace zembrix::desktop::commands {
namespace {

// The top-level container counts as depth 1, so at most 128 levels of nesting are accepted.
constexpr int kMaxDepth = 128;

// Driven by sax_parse, it follows only the top-level container. depth_ counts the open containers,
// target_ picks the field for the next object value, and array_count_ is the position in a
// top-level array. A false return from any handler stops the parse and makes it fail.
class SettingsReader final : public nlohmann::json_sax<nlohmann::json> {
  public:
    StoredSettings settings() const { return {fields_[0], fields_[1]}; }

    // Only null and strings count as field values; every other scalar kind reaches scalar with
    // false.
    bool null() override { return scalar(true, std::nullopt); }
    bool boolean(bool) override { return scalar(false, std::nullopt); }
    bool number_integer(number_integer_t) override { return scalar(false, std::nullopt); }
    bool number_unsigned(number_unsigned_t) override { return scalar(false, std::nullopt); }
    bool number_float(number_float_t, const string_t&) override {
        return scalar(false, std::nullopt);
    }
    bool string(string_t& text) override { return scalar(true, text); }
    bool binary(binary_t&) override { return scalar(false, std::nullopt); }

    bool start_object(std::size_t) override { return start(Top::Object); }
    bool end_object() override { return end(); }
    bool start_array(std::size_t) override { return start(Top::Array); }
    bool end_array() override { return end(); }

    // Keys are judged only inside the top-level object. A repeated "language" or "theme" stops the
    // parse. An unknown key sets target_ to -1, so its value is skipped, and a repeated unknown
    // key is accepted.
    bool key(string_t& name) override {
        if (depth_ != 1) return true;
        target_ = name == "language" ? 0 : name == "theme" ? 1 : -1;
        if (target_ < 0) return true;
        if (seen_[target_]) return false;
        seen_[target_] = true;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    enum class Top { None, Object, Array };

    // A value directly inside the top-level container goes to its field; deeper values belong
    // to a skipped member.
    bool scalar(bool string_or_null, std::optional<std::string> text) {
        // A bare scalar at top level is neither object nor array, so it is refused.
        if (depth_ == 0) return false;
        if (depth_ > 1) return true;
        return assign(string_or_null, std::move(text));
    }

    bool assign(bool string_or_null, std::optional<std::string> text) {
        int field = target_;
        // In a top-level array the position, not a key, chooses the field: element 0 is language,
        // element 1 is theme, and a third element fails.
        if (top_ == Top::Array) {
            field = array_count_++;
            if (field >= 2) return false;
        }
        if (field < 0) return true;
        // A known field holding anything other than a string or null fails, as in {"theme": 3}. A
        // value of any kind under an unknown key passes.
        if (!string_or_null) return false;
        fields_[field] = std::move(text);
        return true;
    }

    bool start(Top kind) {
        // The first container sets the top kind. A container directly inside it is itself a value,
        // so it is assigned as a non-string, which fails for a known field and passes for an
        // unknown key.
        if (depth_ == 0) {
            top_ = kind;
        } else if (depth_ == 1 && !assign(false, std::nullopt)) {
            return false;
        }
        return ++depth_ <= kMaxDepth;
    }

    bool end() {
        --depth_;
        // A top-level array must close with exactly two elements: ["english"] fails, ["english",
        // null] passes.
        return !(depth_ == 0 && top_ == Top::Array && array_count_ != 2);
    }

    int depth_ = 0;
    Top top_ = Top::None;
    int target_ = -1;
    int array_count_ = 0;
    std::array<bool, 2> seen_{};
    std::array<std::optional<std::string>, 2> fields_;
};

// The extension of the last component, as a path library reads it: none for a component
// without a dot, with its only dot first, or "..".
std::optional<std::string_view> extension_of(std::string_view argument) {
    // Trailing separators are stripped first, so "dir/a.zorv/" still yields "zorv".
    const auto is_separator = [](char c) { return c == '/' || c == '\\'; };
    while (!argument.empty() && is_separator(argument.back())) argument.remove_suffix(1);
    const std::size_t cut = argument.find_last_of("/\\");
    const std::string_view component =
        cut == std::string_view::npos ? argument : argument.substr(cut + 1);
    if (component == "..") return std::nullopt;
    const std::size_t dot = component.rfind('.');
    // A leading dot marks no extension, so ".zorv" has none, while "a." gives an empty one.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return component.substr(dot + 1);
}

}  // namespace

std::optional<StoredSettings> parse_stored_settings(std::string_view bytes) {
    // The JSON library would skip a byte-order mark; the format does not allow one.
    if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    SettingsReader reader;
    // The final true makes the parse strict: anything but whitespace after the value fails.
    if (!nlohmann::json::sax_parse(bytes, &reader, nlohmann::json::input_format_t::json, true))
        return std::nullopt;
    return reader.settings();
}

std::optional<StoredSettings> load_stored_settings() {
    const auto bytes = platform::read_settings_file();
    if (!bytes) return std::nullopt;
    return parse_stored_settings(*bytes);
}

std::optional<std::string> find_archive_argument(std::span<const std::string> arguments) {
    for (const std::string& argument : arguments) {
        const auto extension = extension_of(argument);
        // The first match wins, and case is ignored for ASCII letters, so "A.ZORV" matches.
        if (extension && equals_ascii_ignoring_case(*extension, "zorv")) return argument;
    }
    return std::nullopt;
}

InitialState make_initial_state(const std::optional<StoredSettings>& stored,
                                std::span<const std::string> process_arguments) {
    InitialState state;
    // Only the exact text "english" gives "en". No file, a null field or any other text gives
    // "es".
    state.language = stored && stored->language == "english" ? "en" : "es";
    // A missing or null theme and "automatic" all become "system". Any other text, even an empty
    // one, passes through unchanged.
    if (!stored || !stored->theme || *stored->theme == "automatic")
        state.theme = "system";
    else
        state.theme = *stored->theme;
    if (!process_arguments.empty()) {
        // The first argument is the program's own path and is skipped, so the program itself is
        // never offered as the archive.
        if (auto archive = find_archive_argument(process_arguments.subspan(1)))
            state.archive = utf8_lossy(*archive);
    }
    return state;
}

framework::Json to_json(const InitialState& state) {
    framework::Json json = framework::Json::object();
    json["language"] = state.language;
    json["theme"] = state.theme;
    json["archive"] = state.archive ? framework::Json(*state.archive) : framework::Json(nullptr);
    return json;
}

}  // namespace zembrix::desktop::commands
