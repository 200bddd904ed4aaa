// A typed reader over the JSON library's events: it accepts exactly the manifest's shape and
// words its failures the way users of typed JSON readers know them, with their position.
#include "updater/manifest.hpp"

#include "core/quote.hpp"

#include <array>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <nlohmann/json.hpp>

namespace zembrix::updater {
namespace {

using json = nlohmann::json;

// How far the JSON library's lexer has read into the body; the library keeps its own
// position private, so the reader counts the bytes it hands over.
struct Cursor {
    const char* begin = nullptr;
    const char* next = nullptr;  // one past the last byte handed to the lexer
    bool at_end = false;         // the lexer has asked past the last byte
};

class CountingIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* at, Cursor* cursor) : at_(at), cursor_(cursor) {}

    reference operator*() const { return *at_; }
    CountingIterator& operator++() {
        ++at_;
        cursor_->next = at_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator old = *this;
        ++*this;
        return old;
    }
    friend bool operator==(const CountingIterator& a, const CountingIterator& b) {
        const bool same = a.at_ == b.at_;
        if (same) a.cursor_->at_end = true;
        return same;
    }

  private:
    const char* at_;
    Cursor* cursor_;
};

// " at line <l> column <c>" for the byte at `index` (which may be one past the end).
std::string position_text(std::string_view body, std::size_t index) {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < index && i < body.size(); ++i) {
        if (body[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(index - line_start + 1);
}

// The JSON library's exception text without its own position and without the raw input it
// quotes (which need not even be UTF-8).
std::string library_text(const std::string& what) {
    std::string text = what;
    const std::size_t column = text.find("column ");
    const std::size_t colon = text.find(": ", column == std::string::npos ? 0 : column);
    if (colon != std::string::npos) {
        text = text.substr(colon + 2);
    } else if (const std::size_t bracket = text.find("] "); bracket != std::string::npos) {
        text = text.substr(bracket + 2);
    }
    constexpr std::string_view kLastRead = "; last read: '";
    constexpr std::string_view kExpected = "'; expected ";
    if (const std::size_t start = text.find(kLastRead); start != std::string::npos) {
        const std::size_t expected = text.rfind(kExpected);
        if (expected != std::string::npos && expected >= start + kLastRead.size())
            text.erase(start, expected + 1 - start);
        else
            text.erase(start);
    }
    return text;
}

constexpr std::string_view kStruct = "struct UpdateManifest";
constexpr std::string_view kString = "a string";
constexpr std::array<std::string_view, 3> kFields = {"version", "installer_url", "notes"};

class ManifestReader {
  public:
    ManifestReader(std::string_view body, const Cursor& cursor) : body_(body), cursor_(cursor) {}

    bool null() { return value(Value::Null, "null", {}); }
    bool boolean(bool v) {
        return value(Value::Other, std::string("boolean `") + (v ? "true" : "false") + "`", {});
    }
    bool number_integer(json::number_integer_t v) {
        return number_value("integer `" + std::to_string(v) + "`");
    }
    bool number_unsigned(json::number_unsigned_t v) {
        return number_value("integer `" + std::to_string(v) + "`");
    }
    bool number_float(json::number_float_t, const json::string_t& text) {
        return number_value("floating point `" + text + "`");
    }
    bool string(json::string_t& v) { return value(Value::String, "string " + debug_quoted(v), &v); }
    bool binary(json::binary_t&) { return value(Value::Other, "byte array", {}); }

    bool start_object(std::size_t) { return open(Shape::Object, "map"); }
    bool start_array(std::size_t) { return open(Shape::Array, "sequence"); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(json::string_t& name) {
        if (skip_depth_ > 0) return true;
        target_ = Target::Skip;
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            if (name != kFields[i]) continue;
            if (seen_[i]) return fail_here("duplicate field `" + name + "`");
            seen_[i] = true;
            target_ = static_cast<Target>(i);
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        // The lexer stopped on the byte it could not take, or just past the end.
        const std::size_t consumed = static_cast<std::size_t>(cursor_.next - cursor_.begin);
        const std::size_t index = cursor_.at_end || consumed == 0 ? consumed : consumed - 1;
        error_ = library_text(ex.what()) + position_text(body_, index);
        return false;
    }

    const std::string& error() const { return error_; }
    UpdateManifest take() { return std::move(manifest_); }

  private:
    enum class Shape { None, Object, Array };
    enum class Value { Null, String, Other };
    // Which field the next value fills; the first three match kFields.
    enum class Target { Version, InstallerUrl, Notes, Skip, Top };

    // Index of the last byte the lexer consumed for the token just reported.
    std::size_t last_byte(bool number) const {
        std::size_t consumed = static_cast<std::size_t>(cursor_.next - cursor_.begin);
        // A number is known complete only once the lexer has looked at the byte after it.
        if (number && !cursor_.at_end && consumed > 0) --consumed;
        return consumed == 0 ? 0 : consumed - 1;
    }

    bool fail_here(std::string message, bool number = false) {
        error_ = std::move(message) + position_text(body_, last_byte(number));
        return false;
    }

    bool number_value(std::string unexpected) {
        number_token_ = true;
        const bool ok = value(Value::Other, std::move(unexpected), {});
        number_token_ = false;
        return ok;
    }

    // Where a value at the top level or in the array form goes, by position.
    Target element_target() {
        if (shape_ == Shape::None) return Target::Top;
        return static_cast<Target>(elements_++);
    }

    bool expect_element_room() {
        if (shape_ == Shape::Array && skip_depth_ == 0 && elements_ >= 3)
            return fail_here("trailing characters", number_token_);
        return true;
    }

    bool value(Value kind, std::string unexpected, json::string_t* text) {
        if (skip_depth_ > 0) return true;
        if (!expect_element_room()) return false;
        Target target = shape_ == Shape::Object ? target_ : element_target();
        if (target == Target::Skip) return true;
        if (target == Target::Top)
            return fail_here("invalid type: " + unexpected + ", expected " + std::string(kStruct),
                             number_token_);
        const bool fits = kind == Value::String || (kind == Value::Null && target == Target::Notes);
        if (!fits)
            return fail_here("invalid type: " + unexpected + ", expected " + std::string(kString),
                             number_token_);
        if (kind == Value::String) {
            switch (target) {
                case Target::Version:
                    manifest_.version = std::move(*text);
                    break;
                case Target::InstallerUrl:
                    manifest_.installer_url = std::move(*text);
                    break;
                default:
                    manifest_.notes = std::move(*text);
                    break;
            }
        }
        return true;
    }

    bool open(Shape shape, std::string_view unexpected) {
        if (skip_depth_ > 0) {
            ++skip_depth_;
            return true;
        }
        if (shape_ == Shape::None) {
            shape_ = shape;
            return true;
        }
        if (!expect_element_room()) return false;
        const Target target = shape_ == Shape::Object ? target_ : element_target();
        if (target != Target::Skip)
            return fail_here("invalid type: " + std::string(unexpected) + ", expected " +
                             std::string(kString));
        skip_depth_ = 1;
        return true;
    }

    bool close() {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        if (shape_ == Shape::Array) {
            if (elements_ < 3)
                return fail_here("invalid length " + std::to_string(elements_) + ", expected " +
                                 std::string(kStruct) + " with 3 elements");
            return true;
        }
        if (!seen_[0]) return fail_here("missing field `version`");
        if (!seen_[1]) return fail_here("missing field `installer_url`");
        return true;
    }

    std::string_view body_;
    const Cursor& cursor_;
    Shape shape_ = Shape::None;
    int skip_depth_ = 0;  // nesting inside a value that is being skipped
    Target target_ = Target::Skip;
    std::size_t elements_ = 0;
    std::array<bool, 3> seen_{};
    bool number_token_ = false;
    UpdateManifest manifest_;
    std::string error_;
};

}  // namespace

Result<UpdateManifest> deserialize_update_manifest(std::string_view body) {
    // The JSON library would skip a byte-order mark; a manifest must not start with one.
    if (body.starts_with("\xEF\xBB\xBF"))
        return fail("unexpected byte-order mark" + position_text(body, 0));
    Cursor cursor{body.data(), body.data(), false};
    ManifestReader reader(body, cursor);
    const bool ok = json::sax_parse(CountingIterator(body.data(), &cursor),
                                    CountingIterator(body.data() + body.size(), &cursor), &reader,
                                    json::input_format_t::json, /*strict=*/true);
    if (!ok) return fail(reader.error());
    return reader.take();
}

}  // namespace zembrix::updater
