// The settings file is read with a SAX pass, so that duplicates, depth and the two accepted
// value forms are judged exactly, without building a document.
#include "gui/settings.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <span>

#include "platform/app_data.hpp"
#include "platform/replace_file.hpp"

namespace zembrix::gui {
namespace {

// Nesting beyond 128 levels fails the parse, even inside values that are otherwise skipped.
constexpr int kMaxDepth = 128;
constexpr std::array<std::string_view, 2> kLanguageNames = {"spanish_latam", "english"};
constexpr std::array<std::string_view, 3> kThemeNames = {"automatic", "light", "dark"};

// Both lookups index by the enum's underlying value, and settings() casts indices back the same
// way, so each array must follow its enum's order.
std::string_view language_name(Language language) {
    return kLanguageNames[static_cast<std::size_t>(language)];
}
std::string_view theme_name(Theme theme) {
    return kThemeNames[static_cast<std::size_t>(theme)];
}

// Index of `name` among the field's names, or -1.
int name_index(int field, std::string_view name) {
    // Field 0 is the language; any other field uses the theme names. name_index(1, "dark") gives
    // 2.
    const std::span<const std::string_view> names =
        field == 0 ? std::span<const std::string_view>(kLanguageNames) : kThemeNames;
    const auto found = std::ranges::find(names, name);
    return found == names.end() ? -1 : static_cast<int>(found - names.begin());
}

// Accepts a top-level object with "language" and "theme" keys, or an array holding at most two
// values in that order. Each value is either a name string or a one-key object {"<name>": null}.
// Unknown keys are skipped whatever their value, a repeated known key fails, and a top-level
// scalar fails. {"theme": {"dark": null}} sets the theme to 2.
class SettingsReader final : public nlohmann::json_sax<nlohmann::json> {
  public:
    // A field that never appeared keeps index 0, the first name in its list.
    AppSettings settings() const {
        return {static_cast<Language>(values_[0]), static_cast<Theme>(values_[1])};
    }

    bool null() override {
        // null is accepted as the value inside a tagged object; anywhere else it is judged like
        // any other non-string scalar.
        if (tagged_ == Tagged::AwaitNull) {
            tagged_ = Tagged::AwaitEnd;
            return true;
        }
        return other_scalar();
    }
    bool boolean(bool) override { return other_scalar(); }
    bool number_integer(number_integer_t) override { return other_scalar(); }
    bool number_unsigned(number_unsigned_t) override { return other_scalar(); }
    bool number_float(number_float_t, const string_t&) override { return other_scalar(); }
    bool binary(binary_t&) override { return other_scalar(); }

    // A string is ignored deeper than level 1, and rejected while inside a tagged object or at the
    // top level. At level 1 an unknown name fails the whole file.
    bool string(string_t& text) override {
        if (tagged_ != Tagged::None) return false;
        if (depth_ == 0) return false;
        if (depth_ > 1) return true;
        const int field = next_field();
        if (field == kFailed) return false;
        if (field == kSkipped) return true;
        const int index = name_index(field, text);
        if (index < 0) return false;
        values_[field] = index;
        return true;
    }

    bool start_object(std::size_t) override { return start(Top::Object); }
    bool start_array(std::size_t) override { return start(Top::Array); }

    bool end_object() override {
        // start() incremented the depth for the tagged object, so closing it must take the depth
        // down again.
        if (tagged_ == Tagged::AwaitEnd) {
            tagged_ = Tagged::None;
            --depth_;
            return true;
        }
        if (tagged_ != Tagged::None) return false;
        return end();
    }
    bool end_array() override {
        if (tagged_ != Tagged::None) return false;
        return end();
    }

    bool key(string_t& name) override {
        // The tagged object's single key must be a valid name. A second key fails, because the
        // state has already moved on to AwaitNull.
        if (tagged_ == Tagged::AwaitKey) {
            const int index = name_index(tagged_field_, name);
            if (index < 0) return false;
            values_[tagged_field_] = index;
            tagged_ = Tagged::AwaitNull;
            return true;
        }
        if (tagged_ != Tagged::None) return false;
        // Keys deeper than level 1 belong to skipped content and are ignored.
        if (depth_ != 1) return true;
        // target_ tells the value that follows which field it sets.
        target_ = name == "language" ? 0 : name == "theme" ? 1 : kSkipped;
        if (target_ == kSkipped) return true;
        if (seen_[target_]) return false;
        seen_[target_] = true;
        return true;
    }

    // Any syntax error rejects the whole file.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    enum class Top { None, Object, Array };
    // A value given as {"<name>": null}: where inside that object the reader is.
    enum class Tagged { None, AwaitKey, AwaitNull, AwaitEnd };
    static constexpr int kSkipped = -1;
    static constexpr int kFailed = -2;

    // The field that a value directly inside the top-level container sets.
    int next_field() {
        // In an array the first value is the language and the second the theme; a third fails.
        if (top_ == Top::Array) return array_count_ < 2 ? array_count_++ : kFailed;
        return target_;
    }

    // Numbers, booleans and binary values pass only deeper than level 1 or as the value of an
    // unknown key: {"x": 1} passes, {"theme": 1} fails.
    bool other_scalar() {
        if (tagged_ != Tagged::None || depth_ == 0) return false;
        if (depth_ > 1) return true;
        return next_field() == kSkipped;
    }

    bool start(Top kind) {
        if (tagged_ != Tagged::None) return false;
        if (depth_ == 0) {
            top_ = kind;
        } else if (depth_ == 1) {
            const int field = next_field();
            if (field == kFailed) return false;
            // A container set as a known field's value must be an object, and it enters the tagged
            // state. An empty {} then fails at end_object while the state is still AwaitKey.
            if (field >= 0) {
                if (kind != Top::Object) return false;
                tagged_ = Tagged::AwaitKey;
                tagged_field_ = field;
            }
        }
        return ++depth_ <= kMaxDepth;
    }

    bool end() {
        --depth_;
        return true;
    }

    int depth_ = 0;
    Top top_ = Top::None;
    int target_ = kSkipped;
    int array_count_ = 0;
    std::array<bool, 2> seen_{};
    std::array<int, 2> values_{};
    Tagged tagged_ = Tagged::None;
    int tagged_field_ = 0;
};

}  // namespace

std::optional<std::filesystem::path> settings_path() {
    return platform::settings_file();
}

// The fixed layout puts each key on its own line, for example "language": "english" and "theme":
// "dark".
std::string settings_text(Language language, Theme theme) {
    std::string text = "{\n  \"language\": \"";
    text += language_name(language);
    text += "\",\n  \"theme\": \"";
    text += theme_name(theme);
    text += "\"\n}";
    return text;
}

std::optional<AppSettings> parse_settings(std::string_view bytes) {
    // The JSON library would skip a byte-order mark; the format has none.
    if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    SettingsReader reader;
    // Strict mode makes anything after the single top-level value, except whitespace, fail the
    // parse.
    if (!nlohmann::json::sax_parse(bytes, &reader, nlohmann::json::input_format_t::json, true))
        return std::nullopt;
    return reader.settings();
}

Result<> save_settings(Language language, Theme theme) {
    const auto path = settings_path();
    if (!path) return fail("LOCALAPPDATA is unavailable");
    if (!path->has_parent_path()) return fail("invalid settings path");
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) return fail(os_error(ec));

    // Replaced whole: a crash or a full disk never leaves half a file, and nothing at the name
    // (a FIFO that would hold the window, a link to someone's file) is opened for writing.
    const std::string text = settings_text(language, theme);
    if (auto written = platform::replace_file(*path, std::as_bytes(std::span(text))); !written)
        return fail(Error(platform::file_error_text(written.error() != 0 ? written.error() : EIO)));
    return {};
}

AppSettings load_settings() {
    const auto bytes = platform::read_settings_file();
    // A file that is missing, unreadable or invalid gives the default settings, and no error is
    // reported.
    if (!bytes) return {};
    return parse_settings(*bytes).value_or(AppSettings{});
}

}  // namespace zembrix::gui
