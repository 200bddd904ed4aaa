// Font families and sizes: each size of each family is a font of its own in ImGui's atlas,
// built from the definitions in force (the toolkit's own, or what the application installs).
// The atlas starts with Latin and the pages' marks; the characters of other scripts join the
// font that drew them once a frame has shown them.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zembrix::gui::ui {

enum class FontFamily : std::uint8_t { Proportional, ProportionalBold, Monospace };

// The toolkit's named text styles.
enum class TextStyle : std::uint8_t { Small, Body, Button, Heading, Monospace };

// Size in points of a named style.
float text_style_size(TextStyle style);

struct FontData {
    std::span<const std::byte> bytes;  // must outlive the atlas
    int face_index = 0;

    friend bool operator==(const FontData& a, const FontData& b) {
        return a.bytes.data() == b.bytes.data() && a.bytes.size() == b.bytes.size() &&
               a.face_index == b.face_index;
    }
};

// Fonts by name, and for each family the names tried in order (the first that has a glyph
// draws it).
struct FontDefinitions {
    std::map<std::string, FontData> font_data;
    std::map<FontFamily, std::vector<std::string>> families;

    // The toolkit's own: DejaVu Sans for text and symbols, DejaVu Sans Mono for code, and last
    // in every family WenQuanYi Micro Hei for Chinese, Japanese and Korean.
    static FontDefinitions toolkit_defaults();

    friend bool operator==(const FontDefinitions&, const FontDefinitions&) = default;
};

class Fonts {
  public:
    // Rebuilds `atlas` with every family at every size it offers, each font with the
    // characters it has been seen to need so far.
    void build(ImFontAtlas& atlas, const FontDefinitions& definitions);

    // The font of `family` closest to `size` (ties: the larger).
    ImFont* find(FontFamily family, float size) const;

    // Notes the characters of `text` (UTF-8) that `font`, one of this atlas's, draws with its
    // fallback glyph. Cheap for text the atlas already holds.
    void note_missing(const ImFont* font, std::string_view text);
    // Decides on what was noted since the last call: a character that a face of the font's
    // family has joins that font at the next build; one that none has is remembered, so it is
    // not noted again. Returns whether the next build holds anything new.
    bool settle_missing(const FontDefinitions& definitions);

  private:
    using Key = std::pair<FontFamily, float>;
    struct Sized {
        float size;
        ImFont* font;
    };
    // Whether a face has a glyph, from its character map, and how tall its capitals stand
    // (each face parsed once).
    class Coverage {
      public:
        bool has(const FontData& face, ImWchar c);
        // The height of the face's capital H over the height ImGui sizes it by (ascent to
        // descent); 0 when it has no H.
        float capital_height(const FontData& face);

      private:
        struct Face;
        Face& parsed(const FontData& face);
        std::map<std::pair<const std::byte*, int>, std::shared_ptr<Face>> faces_;
    };
    // What the atlas points into for one font: every range, and the added characters alone.
    struct Ranges {
        std::vector<ImWchar> all;
        std::vector<ImWchar> seen;
    };

    std::map<FontFamily, std::vector<Sized>> fonts_;
    std::unordered_map<const ImFont*, Key> keys_;
    FontDefinitions built_for_;
    std::map<Key, std::set<ImWchar>> seen_;                      // beyond the base ranges, per font
    std::map<Key, Ranges> ranges_;                               // the atlas points into these
    std::map<const ImFont*, std::set<ImWchar>> missing_;         // noted, not yet settled
    std::map<FontFamily, std::unordered_set<ImWchar>> no_face_;  // no face of the family has
    Coverage coverage_;
};

}  // namespace zembrix::gui::ui
