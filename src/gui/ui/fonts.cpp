// Font atlas building for every family and size the window draws with.
#include "gui/ui/fonts.hpp"

#include <imgui_internal.h>
#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>

#include "gui/resources.hpp"

namespace zembrix::gui::ui {
namespace {

// Latin text, and the few marks and arrows the pages draw as glyphs: every glyph is in the
// atlas at every size, so whole symbol blocks would cost megabytes for nothing. Other
// characters join a font when it is seen to draw them.
const ImWchar kGlyphRanges[] = {
    0x0020, 0x017F,  // Basic Latin, Latin-1, Latin Extended-A
    0x2013, 0x2014,  // dashes
    0x2018, 0x201E,  // quotation marks
    0x2022, 0x2022,  // bullet
    0x2026, 0x2026,  // ellipsis
    0x2190, 0x2193,  // arrows
    0x21BB, 0x21BB,  // clockwise open circle arrow
    0x21E3, 0x21E3,  // downwards dashed arrow
    0x2197, 0x2197,  // north east arrow
    0x25A3, 0x25A4,  // squares with fill
    0x25CB, 0x25CB,  // white circle
    0x25CF, 0x25CF,  // black circle
    0x2713, 0x2713,  // check mark
    0x2912, 0x2913,  // arrows to bar
    0xFFFD, 0xFFFD,  // replacement character of display paths
    0,
};

const std::map<FontFamily, std::vector<float>>& family_sizes() {
    static const std::map<FontFamily, std::vector<float>> sizes = {
        {FontFamily::Proportional, {11, 13, 14, 15, 16, 17, 18, 20, 22, 28, 32, 46}},
        {FontFamily::ProportionalBold, {14, 18, 22}},
        {FontFamily::Monospace, {13}},
    };
    return sizes;
}

}  // namespace

float text_style_size(TextStyle style) {
    switch (style) {
        case TextStyle::Small:
            return 11;
        case TextStyle::Body:
        case TextStyle::Button:
            return 14;
        case TextStyle::Heading:
            return 20;
        case TextStyle::Monospace:
            return 13;
    }
    return 14;
}

FontDefinitions FontDefinitions::toolkit_defaults() {
    FontDefinitions defs;
    defs.font_data["dejavu-sans"] = {resources::toolkit_sans(), 0};
    defs.font_data["dejavu-serif"] = {resources::toolkit_serif(), 0};
    defs.font_data["dejavu-sans-mono"] = {resources::toolkit_monospace(), 0};
    defs.font_data["wqy-microhei"] = {resources::toolkit_cjk(), 0};
    defs.families[FontFamily::Proportional] = {"dejavu-sans", "dejavu-serif", "wqy-microhei"};
    defs.families[FontFamily::ProportionalBold] = {"dejavu-sans", "dejavu-serif", "wqy-microhei"};
    defs.families[FontFamily::Monospace] = {"dejavu-sans-mono", "dejavu-sans", "dejavu-serif",
                                            "wqy-microhei"};
    return defs;
}

struct Fonts::Coverage::Face {
    stbtt_fontinfo info{};
    bool valid = false;
    std::optional<float> capital_height;
};

Fonts::Coverage::Face& Fonts::Coverage::parsed(const FontData& face) {
    std::shared_ptr<Face>& slot = faces_[{face.bytes.data(), face.face_index}];
    if (!slot) {
        slot = std::make_shared<Face>();
        const auto* data = reinterpret_cast<const unsigned char*>(face.bytes.data());
        const int offset = stbtt_GetFontOffsetForIndex(data, face.face_index);
        slot->valid = offset >= 0 && stbtt_InitFont(&slot->info, data, offset) != 0;
    }
    return *slot;
}

bool Fonts::Coverage::has(const FontData& face, ImWchar c) {
    if (face.bytes.empty()) return false;
    const Face& parsed_face = parsed(face);
    return parsed_face.valid && stbtt_FindGlyphIndex(&parsed_face.info, c) != 0;
}

float Fonts::Coverage::capital_height(const FontData& face) {
    if (face.bytes.empty()) return 0;
    Face& f = parsed(face);
    if (!f.capital_height) {
        f.capital_height = 0.0f;
        int ascent = 0, descent = 0, gap = 0;
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        if (f.valid) {
            stbtt_GetFontVMetrics(&f.info, &ascent, &descent, &gap);
            // ImGui sizes a face by its ascent to descent (stbtt_ScaleForPixelHeight).
            if (ascent > descent && stbtt_GetCodepointBox(&f.info, 'H', &x0, &y0, &x1, &y1) != 0)
                f.capital_height = static_cast<float>(y1) / static_cast<float>(ascent - descent);
        }
    }
    return *f.capital_height;
}

void Fonts::note_missing(const ImFont* font, std::string_view text) {
    if (font == nullptr) return;
    const char* at = text.data();
    const char* const end = at + text.size();
    const std::unordered_set<ImWchar>* no_face = nullptr;
    std::set<ImWchar>* missing = nullptr;
    while (at < end) {
        // Basic Latin is in every font from the start.
        if (static_cast<unsigned char>(*at) < 0x80) {
            ++at;
            continue;
        }
        unsigned int c = 0;
        at += ImTextCharFromUtf8(&c, at, end);
        // Beyond the 16-bit characters ImGui has decoded the replacement character already.
        const auto wide = static_cast<ImWchar>(c);
        if (c > IM_UNICODE_CODEPOINT_MAX || font->FindGlyphNoFallback(wide) != nullptr) continue;
        if (missing == nullptr) {
            const auto key = keys_.find(font);
            if (key == keys_.end()) return;  // not a font of this atlas
            no_face = &no_face_[key->second.first];
            missing = &missing_[font];
        }
        if (!no_face->contains(wide)) missing->insert(wide);
    }
}

bool Fonts::settle_missing(const FontDefinitions& definitions) {
    bool grew = false;
    for (const auto& [font, characters] : missing_) {
        const auto key = keys_.find(font);
        if (key == keys_.end()) continue;
        const FontFamily family = key->second.first;
        const auto names = definitions.families.find(family);
        for (const ImWchar c : characters) {
            bool covered = false;
            if (names != definitions.families.end()) {
                for (const std::string& name : names->second) {
                    const auto data = definitions.font_data.find(name);
                    if (data != definitions.font_data.end() && coverage_.has(data->second, c)) {
                        covered = true;
                        break;
                    }
                }
            }
            // One asked for before and still missing could not be placed: given up as well.
            if (covered && seen_[key->second].insert(c).second)
                grew = true;
            else
                no_face_[family].insert(c);
        }
    }
    missing_.clear();
    return grew;
}

void Fonts::build(ImFontAtlas& atlas, const FontDefinitions& definitions) {
    atlas.Clear();
    fonts_.clear();
    keys_.clear();
    missing_.clear();
    ranges_.clear();
    // Other faces may have what these did not.
    if (!(definitions == built_for_)) no_face_.clear();
    built_for_ = definitions;
    for (const auto& [family, sizes] : family_sizes()) {
        const auto names = definitions.families.find(family);
        if (names == definitions.families.end()) continue;
        // ImGui keeps a copy of every face of every font, so a face joins a font only when it
        // draws one of the font's characters (each goes to the first face that has it).
        std::vector<const FontData*> faces;
        for (const std::string& name : names->second) {
            const auto data = definitions.font_data.find(name);
            faces.push_back(data == definitions.font_data.end() || data->second.bytes.empty()
                                ? nullptr
                                : &data->second);
        }
        std::vector<bool> base_faces(faces.size(), false);
        const auto first_face = [&](ImWchar c) {
            for (std::size_t i = 0; i < faces.size(); ++i)
                if (faces[i] != nullptr && coverage_.has(*faces[i], c)) return i;
            return faces.size();
        };
        std::size_t own = faces.size();  // the font's own face, whose metrics it takes
        for (std::size_t i = 0; i < faces.size(); ++i) {
            if (faces[i] != nullptr) {
                own = i;
                base_faces[i] = true;
                break;
            }
        }
        for (const ImWchar* range = kGlyphRanges; range[0] != 0; range += 2) {
            for (unsigned c = range[0]; c <= range[1]; ++c) {
                const std::size_t i = first_face(static_cast<ImWchar>(c));
                if (i < faces.size()) base_faces[i] = true;
            }
        }
        // Text in another face stands as tall as the own face's capitals, so that a name in
        // mixed scripts reads as one line; the marks of the base ranges (arrows, dots, checks)
        // keep the size they are drawn at.
        std::vector<float> text_scale(faces.size(), 1.0f);
        const float own_capitals = own < faces.size() ? coverage_.capital_height(*faces[own]) : 0;
        for (std::size_t i = 0; i < faces.size(); ++i) {
            if (i == own || faces[i] == nullptr || own_capitals <= 0) continue;
            const float capitals = coverage_.capital_height(*faces[i]);
            if (capitals > 0) text_scale[i] = own_capitals / capitals;
        }
        for (const float size : sizes) {
            const Key key(family, size);
            std::vector<bool> seen_faces(faces.size(), false);
            Ranges& ranges = ranges_[key];
            ranges.all.assign(std::begin(kGlyphRanges), std::end(kGlyphRanges) - 1);
            ranges.seen.clear();
            if (const auto seen = seen_.find(key); seen != seen_.end()) {
                for (const ImWchar c : seen->second)
                    if (const std::size_t i = first_face(c); i < faces.size()) seen_faces[i] = true;
                for (auto c = seen->second.begin(); c != seen->second.end();) {
                    const ImWchar first = *c;
                    ImWchar last = first;
                    while (++c != seen->second.end() && *c == last + 1) last = *c;
                    ranges.seen.push_back(first);
                    ranges.seen.push_back(last);
                }
            }
            ranges.all.insert(ranges.all.end(), ranges.seen.begin(), ranges.seen.end());
            ranges.all.push_back(0);
            ranges.seen.push_back(0);
            ImFont* font = nullptr;
            const auto add = [&](std::size_t i, float pixels, const ImWchar* glyphs) {
                const FontData& face = *faces[i];
                ImFontConfig config;
                config.FontDataOwnedByAtlas = false;  // ImGui copies the bytes it does not own
                config.FontNo = face.face_index;
                config.MergeMode = font != nullptr;
                config.OversampleH = 2;
                config.OversampleV = 1;
                config.PixelSnapH = true;
                std::snprintf(config.Name, sizeof config.Name, "%s %.0f", names->second[i].c_str(),
                              pixels);
                // ImGui takes a mutable pointer but only reads what it does not own.
                void* bytes = const_cast<std::byte*>(face.bytes.data());
                ImFont* added = atlas.AddFontFromMemoryTTF(
                    bytes, static_cast<int>(face.bytes.size()), pixels, &config, glyphs);
                if (font == nullptr) font = added;
            };
            // Each character goes to the first face that has it, in the families' order, as
            // ImGui gives it to the first of a font's faces whose ranges hold it.
            for (std::size_t i = 0; i < faces.size(); ++i) {
                const bool scaled = text_scale[i] != 1.0f;
                if (!scaled) {
                    if (base_faces[i] || seen_faces[i]) add(i, size, ranges.all.data());
                    continue;
                }
                if (base_faces[i]) add(i, size, kGlyphRanges);
                if (seen_faces[i]) add(i, size * text_scale[i], ranges.seen.data());
            }
            if (font != nullptr) {
                fonts_[family].push_back({size, font});
                keys_[font] = key;
            }
        }
    }
    if (fonts_.empty()) fonts_[FontFamily::Proportional].push_back({13, atlas.AddFontDefault()});
    atlas.Build();
}

ImFont* Fonts::find(FontFamily family, float size) const {
    auto it = fonts_.find(family);
    if (it == fonts_.end() || it->second.empty()) {
        if (family == FontFamily::ProportionalBold) return find(FontFamily::Proportional, size);
        it = fonts_.find(FontFamily::Proportional);
        if (it == fonts_.end() || it->second.empty()) return ImGui::GetFont();
    }
    const Sized* best = &it->second.front();
    for (const Sized& candidate : it->second) {
        const float d = std::fabs(candidate.size - size);
        const float best_d = std::fabs(best->size - size);
        if (d < best_d || (d == best_d && candidate.size > best->size)) best = &candidate;
    }
    return best->font;
}

}  // namespace zembrix::gui::ui
