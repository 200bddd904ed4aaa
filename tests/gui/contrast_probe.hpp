// Reads what a frame drew the way a reader sees it: the frame's draw lists are rendered in
// software, and every pixel of every glyph is set against the fill behind it, by WCAG 2's
// contrast ratio (relative luminance). Text in the weak colour needs 3:1, all other text 4.5:1.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <ostream>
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

// One colour pair that fell short, with where it was drawn.
struct ContrastShortfall {
    std::string widget;  // the smallest recorded widget around the pixels
    gui::ui::Color text;
    gui::ui::Color fill;
    double ratio = 0;
    double required = 0;
    int pixels = 0;
};

inline std::ostream& operator<<(std::ostream& os, const ContrastShortfall& s) {
    const auto rgb = [](gui::ui::Color c) {
        return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) +
               ")";
    };
    return os << s.widget << ": text " << rgb(s.text) << " on " << rgb(s.fill) << " is "
              << std::round(s.ratio * 100) / 100 << ":1, needs " << s.required << ":1 (" << s.pixels
              << " pixels)";
}

class ContrastProbe {
  public:
    // Lines are then drawn as polygons, so every textured triangle is text.
    static void prepare(gui::ui::Context& ctx) {
        ctx.imgui()->Style.AntiAliasedLinesUseTex = false;
    }

    // Checks the last frame's text within `region` (the whole screen by default). Text of
    // disabled widgets, which WCAG exempts, and of `exempt` labels (symbols, not words) is
    // passed over.
    std::vector<ContrastShortfall> check(const gui::ui::Context& ctx,
                                         std::optional<ImRect> region = std::nullopt,
                                         const std::vector<std::string>& exempt = {}) {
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
        weak_ = ctx.visuals().weak_text_color();
        exempt_.clear();
        widgets_ = &ctx.record().widgets;
        for (const gui::ui::WidgetRecord& w : *widgets_) {
            const bool symbol = std::find(exempt.begin(), exempt.end(), w.text) != exempt.end();
            if (!w.enabled || (symbol && w.kind == gui::ui::WidgetKind::Label))
                exempt_.push_back(w.rect);
        }
        found_.clear();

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

        std::vector<ContrastShortfall> shortfalls;
        for (auto& [key, s] : found_) shortfalls.push_back(s);
        return shortfalls;
    }

  private:
    static bool same_uv(ImVec2 a, ImVec2 b) { return a.x == b.x && a.y == b.y; }

    float* at(int x, int y) { return &fill_[(static_cast<std::size_t>(y) * width_ + x) * 3]; }

    void triangle(const ImDrawVert* const v[3], const ImRect& clip, bool text) {
        ImRect box(v[0]->pos, v[0]->pos);
        box.Add(v[1]->pos);
        box.Add(v[2]->pos);
        box.ClipWithFull(clip);
        box.ClipWithFull(drawn_);
        box.ClipWithFull(ImRect(0, 0, static_cast<float>(width_), static_cast<float>(height_)));
        const ImVec2 a = v[0]->pos, b = v[1]->pos, c = v[2]->pos;
        const float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        if (area == 0 || box.GetWidth() <= 0 || box.GetHeight() <= 0) return;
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
                    glyph_pixel(x, y, v, w0, w1, w2);
                else
                    shape_pixel(x, y, v, w0, w1, w2);
            }
        }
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

    void glyph_pixel(int x, int y, const ImDrawVert* const v[3], float w0, float w1, float w2) {
        const float u = v[0]->uv.x * w0 + v[1]->uv.x * w1 + v[2]->uv.x * w2;
        const float t = v[0]->uv.y * w0 + v[1]->uv.y * w1 + v[2]->uv.y * w2;
        const int ax = std::clamp(static_cast<int>(u * atlas_width_), 0, atlas_width_ - 1);
        const int ay = std::clamp(static_cast<int>(t * atlas_height_), 0, atlas_height_ - 1);
        const unsigned char coverage = atlas_[(ay * atlas_width_ + ax) * 4 + 3];
        if (coverage < 128) return;  // the glyph's smoothed edge, not its ink
        const ImVec2 p(x + 0.5f, y + 0.5f);
        if (!region_.Contains(p)) return;
        for (const ImRect& r : exempt_)
            if (r.Contains(p)) return;
        if (!on_one_fill(x, y)) return;

        const ImU32 col = v[0]->col;
        const gui::ui::Color fill = fill_at(x, y);
        const float alpha = static_cast<float>((col >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f;
        const auto over = [alpha](int text, std::uint8_t behind) {
            return static_cast<std::uint8_t>(std::lround(behind + (text - behind) * alpha));
        };
        const int r = (col >> IM_COL32_R_SHIFT) & 0xFF;
        const int g = (col >> IM_COL32_G_SHIFT) & 0xFF;
        const int b = (col >> IM_COL32_B_SHIFT) & 0xFF;
        const gui::ui::Color text =
            gui::ui::Color::rgb(over(r, fill.r), over(g, fill.g), over(b, fill.b));
        const bool weak = r == weak_.r && g == weak_.g && b == weak_.b;
        const double required = weak ? 3.0 : 4.5;
        const double ratio = contrast_ratio(text, fill);
        if (ratio >= required) return;

        const std::string widget = widget_at(p);
        const auto key = std::make_tuple(widget, col, fill.r, fill.g, fill.b);
        ContrastShortfall& s = found_[key];
        s.widget = widget;
        s.text = text;
        s.fill = fill;
        s.ratio = s.pixels == 0 ? ratio : std::min(s.ratio, ratio);
        s.required = required;
        ++s.pixels;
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
    gui::ui::Color weak_;
    std::vector<ImRect> exempt_;
    const std::vector<gui::ui::WidgetRecord>* widgets_ = nullptr;
    std::map<std::tuple<std::string, ImU32, int, int, int>, ContrastShortfall> found_;
};

}  // namespace zembrix::testing
