// Font families and sizes: each size of each family is a font of its own in ImGui's atlas,
// built from the definitions in force (the toolkit's own, or what the application installs).
#pragma once

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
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

    // The toolkit's own: DejaVu Sans for text and symbols, DejaVu Sans Mono for code.
    static FontDefinitions toolkit_defaults();

    friend bool operator==(const FontDefinitions&, const FontDefinitions&) = default;
};

class Fonts {
  public:
    // Rebuilds `atlas` with every family at every size it offers.
    void build(ImFontAtlas& atlas, const FontDefinitions& definitions);

    // The font of `family` closest to `size` (ties: the larger).
    ImFont* find(FontFamily family, float size) const;

  private:
    struct Sized {
        float size;
        ImFont* font;
    };
    std::map<FontFamily, std::vector<Sized>> fonts_;
};

}  // namespace zembrix::gui::ui
