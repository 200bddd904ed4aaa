// Reads what a frame drew the way a reader sees it: the frame's draw lists are rendered in
// software as the window's renderer draws them (the font atlas sampled with linear filtering,
// each glyph's coverage blended over what lies behind it), and each text is judged by what it
// drew: the mean colour of its most covered pixels, those within nine tenths of the highest
// coverage its glyphs reach, set against the fill behind it by WCAG 2's contrast ratio
// (relative luminance). Thin strokes at small sizes never reach their full colour, so a colour
// that reads as given may not as drawn. Every text, weak (secondary) text too, needs 4.5:1.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "gui/ui/context.hpp"
#include "gui/ui/record.hpp"

namespace zembrix::testing {

inline double relative_luminance(double r, double g, double b) {
    const auto linear = [](double c) {
        c /= 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

inline double contrast_ratio(gui::ui::Color a, gui::ui::Color b) {
    const double la = relative_luminance(a.r, a.g, a.b);
    const double lb = relative_luminance(b.r, b.g, b.b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// One text colour on one fill in one widget, as drawn.
struct TextContrast {
    std::string widget;    // the smallest recorded widget around the glyphs
    gui::ui::Color text;   // the colour the text was given
    gui::ui::Color drawn;  // the mean of its most covered pixels
    gui::ui::Color fill;
    double ratio = 0;  // of `drawn` to `fill`
    double required = 0;
    float ink = 0;  // the mean coverage of the pixels measured
    int glyphs = 0;
};

inline std::ostream& operator<<(std::ostream& os, const TextContrast& s) {
    const auto rgb = [](gui::ui::Color c) {
        return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) +
               ")";
    };
    return os << s.widget << ": text " << rgb(s.text) << " on " << rgb(s.fill) << " is drawn as "
              << rgb(s.drawn) << " (" << std::lround(s.ink * 100) << " % ink), "
              << std::round(s.ratio * 100) / 100 << ":1, needs " << s.required << ":1 (" << s.glyphs
              << " glyphs)";
}

class ContrastProbe {
  public:
    // Lines are then drawn as polygons, so every textured triangle is text.
    static void prepare(gui::ui::Context& ctx) {
        ctx.imgui()->Style.AntiAliasedLinesUseTex = false;
    }

    // Checks the last frame's text within `region` (the whole screen by default) and returns
    // what falls short. Text of
    // disabled widgets, which WCAG exempts, and of widgets whose whole text is one of `exempt`
    // (symbols, not words) is passed over.
    std::vector<TextContrast> check(const gui::ui::Context& ctx,
                                    std::optional<ImRect> region = std::nullopt,
                                    const std::vector<std::string>& exempt = {}) {
        measure(ctx, region, exempt);
        std::vector<TextContrast> shortfalls;
        for (const auto& [key, m] : measured_)
            if (m.text.ratio < m.text.required) shortfalls.push_back(m.text);
        return shortfalls;
    }

    // Every text colour on every fill in every widget of the last check, as drawn.
    std::vector<TextContrast> measurements() const {
        std::vector<TextContrast> all;
        for (const auto& [key, m] : measured_) all.push_back(m.text);
        return all;
    }

  private:
    // The measure of a text as drawn: the mean colour of its most covered pixels, those within
    // nine tenths of the highest coverage any of them reached, and their mean coverage.
    static std::pair<gui::ui::Color, float> most_covered_mean(
        const std::vector<std::pair<float, gui::ui::Color>>& pixels) {
        float highest = 0;
        for (const auto& [cover, drawn] : pixels) highest = std::max(highest, cover);
        double r = 0, g = 0, b = 0, ink = 0;
        int count = 0;
        for (const auto& [cover, drawn] : pixels) {
            if (cover < highest * 0.9f) continue;
            r += drawn.r;
            g += drawn.g;
            b += drawn.b;
            ink += cover;
            ++count;
        }
        const double n = std::max(count, 1);
        const auto mean = [n](double sum) {
            return static_cast<std::uint8_t>(std::lround(sum / n));
        };
        return {gui::ui::Color::rgb(mean(r), mean(g), mean(b)), static_cast<float>(ink / n)};
    }

    // Pixels of less coverage are the glyph's smoothed edge, not its ink.
    static constexpr float kInk = 1.0f / 16;

    struct Glyph {
        ImU32 col = 0;
        gui::ui::Color fill;
        ImVec2 at;
        std::vector<std::pair<float, gui::ui::Color>> pixels;
    };
    struct Measured {
        TextContrast text;
        std::vector<std::pair<float, gui::ui::Color>> pixels;  // of all its glyphs
    };

    void measure(const gui::ui::Context& ctx, std::optional<ImRect> region,
                 const std::vector<std::string>& exempt) {
        const ImGuiIO& io = ctx.imgui()->IO;
        width_ = static_cast<int>(io.DisplaySize.x);
        height_ = static_cast<int>(io.DisplaySize.y);
        region_ = region.value_or(ImRect(0, 0, io.DisplaySize.x, io.DisplaySize.y));
        drawn_ = region_;  // and the pixels around it, which tell whether a fill is even
        drawn_.Expand(2);
        hover_texts_.clear();
        for (ImGuiWindow* window : ctx.imgui()->Windows)
            if (window->Active && !window->Hidden && (window->Flags & ImGuiWindowFlags_Tooltip))
                hover_texts_.push_back(window->Rect());
        // The shell clears the window to the panel fill before the frame is drawn.
        const gui::ui::Color clear = ctx.visuals().panel_fill;
        fill_.resize(static_cast<std::size_t>(width_) * height_ * 3);
        for (int y = 0; y < height_; ++y) {
            if (y + 1 < drawn_.Min.y || y > drawn_.Max.y) continue;
            for (int x = 0; x < width_; ++x) {
                if (x + 1 < drawn_.Min.x || x > drawn_.Max.x) continue;
                float* px = at(x, y);
                px[0] = clear.r;
                px[1] = clear.g;
                px[2] = clear.b;
            }
        }
        io.Fonts->GetTexDataAsRGBA32(&atlas_, &atlas_width_, &atlas_height_);
        white_ = io.Fonts->TexUvWhitePixel;
        font_texture_ = io.Fonts->TexID;
        exempt_.clear();
        widgets_ = &ctx.record().widgets;
        for (const gui::ui::WidgetRecord& w : *widgets_) {
            const bool symbol = std::find(exempt.begin(), exempt.end(), w.text) != exempt.end();
            if (!w.enabled || symbol) exempt_.push_back(w.rect);
        }
        glyphs_.clear();
        cut_.clear();
        measured_.clear();

        const ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l) {
            const ImDrawList& list = *data->CmdLists[l];
            for (const ImDrawCmd& cmd : list.CmdBuffer) {
                if (cmd.UserCallback != nullptr) continue;
                const bool font = cmd.TextureId == font_texture_;
                const ImRect clip(cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w);
                for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
                    const ImDrawVert* v[3];
                    for (int k = 0; k < 3; ++k)
                        v[k] =
                            &list.VtxBuffer[cmd.VtxOffset + list.IdxBuffer[cmd.IdxOffset + i + k]];
                    if (!font) continue;  // images: nothing text stands on
                    const bool textured = !same_uv(v[0]->uv, white_) ||
                                          !same_uv(v[1]->uv, white_) || !same_uv(v[2]->uv, white_);
                    triangle(v, clip, textured);
                }
            }
        }
        for (const auto& [key, glyph] : glyphs_)
            if (!cut_.contains({std::get<0>(key), std::get<1>(key)})) judge(glyph);
        for (auto& [key, m] : measured_) {
            std::tie(m.text.drawn, m.text.ink) = most_covered_mean(m.pixels);
            m.text.ratio = contrast_ratio(m.text.drawn, m.text.fill);
        }
    }

    static bool same_uv(ImVec2 a, ImVec2 b) { return a.x == b.x && a.y == b.y; }

    float* at(int x, int y) { return &fill_[(static_cast<std::size_t>(y) * width_ + x) * 3]; }

    void triangle(const ImDrawVert* const v[3], const ImRect& clip, bool text) {
        ImRect box(v[0]->pos, v[0]->pos);
        box.Add(v[1]->pos);
        box.Add(v[2]->pos);
        // A glyph cut by a clip or by the region shows only part of itself, perhaps only its
        // smoothed edge: it is not judged.
        const bool whole = clip.Contains(box) && region_.Contains(box);
        box.ClipWithFull(clip);
        box.ClipWithFull(drawn_);
        box.ClipWithFull(ImRect(0, 0, static_cast<float>(width_), static_cast<float>(height_)));
        const ImVec2 a = v[0]->pos, b = v[1]->pos, c = v[2]->pos;
        const float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        if (area == 0 || box.GetWidth() <= 0 || box.GetHeight() <= 0) return;
        const std::optional<ImVec2> origin = text ? glyph_origin(v) : std::nullopt;
        if (text && !origin) return;
        if (text && !whole) cut_.insert({origin->x, origin->y});
        const int x0 = static_cast<int>(std::floor(box.Min.x));
        const int y0 = static_cast<int>(std::floor(box.Min.y));
        const int x1 = static_cast<int>(std::ceil(box.Max.x));
        const int y1 = static_cast<int>(std::ceil(box.Max.y));
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                const ImVec2 p(x + 0.5f, y + 0.5f);
                if (!clip.Contains(p) || !drawn_.Contains(p)) continue;
                const float w0 = ((b.x - p.x) * (c.y - p.y) - (b.y - p.y) * (c.x - p.x)) / area;
                const float w1 = ((c.x - p.x) * (a.y - p.y) - (c.y - p.y) * (a.x - p.x)) / area;
                const float w2 = 1 - w0 - w1;
                if (w0 < 0 || w1 < 0 || w2 < 0) continue;
                if (text)
                    glyph_pixel(x, y, v, w0, w1, w2, *origin);
                else
                    shape_pixel(x, y, v, w0, w1, w2);
            }
        }
    }

    // Where the glyph's atlas origin would lie on screen: the same for every piece of one glyph,
    // also when it is drawn clipped in slices (the job bar's caption, row by row).
    static std::optional<ImVec2> glyph_origin(const ImDrawVert* const v[3]) {
        std::optional<float> sx, sy;
        for (int i = 0; i < 3; ++i) {
            const ImDrawVert& p = *v[i];
            const ImDrawVert& q = *v[(i + 1) % 3];
            if (!sx && std::abs(q.uv.x - p.uv.x) > 1e-7f)
                sx = (q.pos.x - p.pos.x) / (q.uv.x - p.uv.x);
            if (!sy && std::abs(q.uv.y - p.uv.y) > 1e-7f)
                sy = (q.pos.y - p.pos.y) / (q.uv.y - p.uv.y);
        }
        if (!sx || !sy) return std::nullopt;
        return ImVec2(std::round((v[0]->pos.x - v[0]->uv.x * *sx) * 4) / 4,
                      std::round((v[0]->pos.y - v[0]->uv.y * *sy) * 4) / 4);
    }

    static float channel(const ImDrawVert* const v[3], int shift, float w0, float w1, float w2) {
        const auto c = [shift](const ImDrawVert* vert) {
            return static_cast<float>((vert->col >> shift) & 0xFF);
        };
        return c(v[0]) * w0 + c(v[1]) * w1 + c(v[2]) * w2;
    }

    void shape_pixel(int x, int y, const ImDrawVert* const v[3], float w0, float w1, float w2) {
        const float alpha = channel(v, IM_COL32_A_SHIFT, w0, w1, w2) / 255.0f;
        float* px = at(x, y);
        px[0] += (channel(v, IM_COL32_R_SHIFT, w0, w1, w2) - px[0]) * alpha;
        px[1] += (channel(v, IM_COL32_G_SHIFT, w0, w1, w2) - px[1]) * alpha;
        px[2] += (channel(v, IM_COL32_B_SHIFT, w0, w1, w2) - px[2]) * alpha;
    }

    gui::ui::Color fill_at(int x, int y) {
        const float* px = at(x, y);
        const auto byte = [](float f) {
            return static_cast<std::uint8_t>(std::clamp(std::lround(f), 0L, 255L));
        };
        return gui::ui::Color::rgb(byte(px[0]), byte(px[1]), byte(px[2]));
    }

    // Where two fills meet (or a fill's edge is smoothed) no single colour stands behind.
    bool on_one_fill(int x, int y) {
        const gui::ui::Color centre = fill_at(x, y);
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = std::clamp(x + dx, 0, width_ - 1);
                const int ny = std::clamp(y + dy, 0, height_ - 1);
                const gui::ui::Color n = fill_at(nx, ny);
                if (std::abs(n.r - centre.r) > 2 || std::abs(n.g - centre.g) > 2 ||
                    std::abs(n.b - centre.b) > 2)
                    return false;
            }
        }
        return true;
    }

    // The atlas's coverage at a texture coordinate, filtered linearly as the renderer samples
    // it (texel centres at half steps, clamped to the edge).
    float coverage(float u, float v) const {
        const float tx = u * static_cast<float>(atlas_width_) - 0.5f;
        const float ty = v * static_cast<float>(atlas_height_) - 0.5f;
        const int x0 = static_cast<int>(std::floor(tx));
        const int y0 = static_cast<int>(std::floor(ty));
        const float fx = tx - static_cast<float>(x0);
        const float fy = ty - static_cast<float>(y0);
        const auto texel = [this](int x, int y) {
            x = std::clamp(x, 0, atlas_width_ - 1);
            y = std::clamp(y, 0, atlas_height_ - 1);
            return static_cast<float>(atlas_[(y * atlas_width_ + x) * 4 + 3]) / 255.0f;
        };
        const float top = texel(x0, y0) * (1 - fx) + texel(x0 + 1, y0) * fx;
        const float bottom = texel(x0, y0 + 1) * (1 - fx) + texel(x0 + 1, y0 + 1) * fx;
        return top * (1 - fy) + bottom * fy;
    }

    void glyph_pixel(int x, int y, const ImDrawVert* const v[3], float w0, float w1, float w2,
                     ImVec2 origin) {
        const ImU32 col = v[0]->col;
        const float alpha = static_cast<float>((col >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f;
        const float u = v[0]->uv.x * w0 + v[1]->uv.x * w1 + v[2]->uv.x * w2;
        const float t = v[0]->uv.y * w0 + v[1]->uv.y * w1 + v[2]->uv.y * w2;
        const float cover = coverage(u, t) * alpha;
        if (cover < kInk) return;
        const ImVec2 p(x + 0.5f, y + 0.5f);
        if (!region_.Contains(p)) return;
        for (const ImRect& r : exempt_)
            if (r.Contains(p)) return;
        if (!on_one_fill(x, y)) return;

        const gui::ui::Color fill = fill_at(x, y);
        const auto over = [cover](int text, std::uint8_t behind) {
            return static_cast<std::uint8_t>(std::lround(behind + (text - behind) * cover));
        };
        const gui::ui::Color drawn =
            gui::ui::Color::rgb(over((col >> IM_COL32_R_SHIFT) & 0xFF, fill.r),
                                over((col >> IM_COL32_G_SHIFT) & 0xFF, fill.g),
                                over((col >> IM_COL32_B_SHIFT) & 0xFF, fill.b));
        const auto key = std::make_tuple(origin.x, origin.y, col, fill.r, fill.g, fill.b);
        Glyph& glyph = glyphs_[key];
        if (glyph.pixels.empty()) {
            glyph.col = col;
            glyph.fill = fill;
            glyph.at = p;
        }
        glyph.pixels.emplace_back(cover, drawn);
    }

    void judge(const Glyph& glyph) {
        const auto channel_of = [&](int shift) {
            return static_cast<std::uint8_t>((glyph.col >> shift) & 0xFF);
        };
        const gui::ui::Color text =
            gui::ui::Color::rgb(channel_of(IM_COL32_R_SHIFT), channel_of(IM_COL32_G_SHIFT),
                                channel_of(IM_COL32_B_SHIFT));
        const double required = 4.5;
        const std::string widget = widget_at(glyph.at);
        const auto key =
            std::make_tuple(widget, glyph.col, glyph.fill.r, glyph.fill.g, glyph.fill.b);
        Measured& m = measured_[key];
        if (m.pixels.empty()) m.text = {widget, text, {}, glyph.fill, 0, required, 0, 0};
        ++m.text.glyphs;
        m.pixels.insert(m.pixels.end(), glyph.pixels.begin(), glyph.pixels.end());
    }

    std::string widget_at(ImVec2 p) const {
        for (const ImRect& r : hover_texts_)
            if (r.Contains(p)) return "a hover text";
        const gui::ui::WidgetRecord* best = nullptr;
        for (const gui::ui::WidgetRecord& w : *widgets_) {
            if (!w.rect.Contains(p)) continue;
            const bool frame = w.kind == gui::ui::WidgetKind::Frame;
            const bool best_frame = best != nullptr && best->kind == gui::ui::WidgetKind::Frame;
            if (best == nullptr || (best_frame && !frame) ||
                (best_frame == frame && w.rect.GetArea() < best->rect.GetArea()))
                best = &w;
        }
        if (best == nullptr) return "(no recorded widget)";
        return "\"" + (best->text.empty() ? best->name : best->text) + "\"";
    }

    int width_ = 0;
    int height_ = 0;
    ImRect region_;
    ImRect drawn_;
    std::vector<ImRect> hover_texts_;
    std::vector<float> fill_;  // what text stands on: everything drawn but text
    unsigned char* atlas_ = nullptr;
    int atlas_width_ = 0;
    int atlas_height_ = 0;
    ImVec2 white_;
    ImTextureID font_texture_ = nullptr;
    std::vector<ImRect> exempt_;
    const std::vector<gui::ui::WidgetRecord>* widgets_ = nullptr;
    std::map<std::tuple<float, float, ImU32, int, int, int>, Glyph> glyphs_;
    std::set<std::pair<float, float>> cut_;  // glyphs, by origin, not wholly in view
    std::map<std::tuple<std::string, ImU32, int, int, int>, Measured> measured_;
};

}  // namespace zembrix::testing
