// The look vocabulary the window's pages are written in: colours, strokes, shadows, margins and
// the visuals (every style role) installed as a whole.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>

namespace zembrix::gui::ui {

// 8-bit RGB with an unmultiplied alpha.
struct Color {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;

    static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        return {r, g, b, 255};
    }
    static constexpr Color gray(std::uint8_t v) { return {v, v, v, 255}; }
    static constexpr Color black_alpha(std::uint8_t a) { return {0, 0, 0, a}; }
    static constexpr Color transparent() { return {0, 0, 0, 0}; }
    constexpr Color with_alpha(std::uint8_t alpha) const { return {r, g, b, alpha}; }

    friend bool operator==(const Color&, const Color&) = default;
};

// Spacing between neighbouring items and the padding around a button's text; ImGui's own
// widgets take the same from its style.
inline const ImVec2 kItemSpacing{6, 4};
inline const ImVec2 kButtonPadding{8, 4};

inline constexpr Color kBlack = Color::rgb(0, 0, 0);
inline constexpr Color kWhite = Color::rgb(255, 255, 255);

// The colour as ImGui packs it, faded by the current style alpha (disabled widgets).
ImU32 to_u32(Color color);

struct Stroke {
    float width = 0;
    Color color = Color::transparent();

    bool visible() const { return width > 0 && color.a > 0; }
    friend bool operator==(const Stroke&, const Stroke&) = default;
};

struct Shadow {
    ImVec2 offset{0, 0};
    float blur = 0;
    float spread = 0;
    Color color = Color::transparent();

    friend bool operator==(const Shadow& a, const Shadow& b) {
        return a.offset.x == b.offset.x && a.offset.y == b.offset.y && a.blur == b.blur &&
               a.spread == b.spread && a.color == b.color;
    }
};

struct Margin {
    float left = 0, right = 0, top = 0, bottom = 0;

    static constexpr Margin same(float v) { return {v, v, v, v}; }
    friend bool operator==(const Margin&, const Margin&) = default;
};

// How one state of a widget is drawn.
struct WidgetVisuals {
    Color bg_fill;       // background of widgets that fill themselves (text fields, sliders)
    Color weak_bg_fill;  // background of plain buttons
    Stroke bg_stroke;    // outline
    float rounding = 2;
    Stroke fg_stroke;  // text and glyphs
    float expansion = 0;

    friend bool operator==(const WidgetVisuals&, const WidgetVisuals&) = default;
};

struct WidgetStates {
    WidgetVisuals noninteractive, inactive, hovered, active, open;
    friend bool operator==(const WidgetStates&, const WidgetStates&) = default;
};

struct Selection {
    Color bg_fill;
    Stroke stroke;
    friend bool operator==(const Selection&, const Selection&) = default;
};

struct Visuals {
    bool dark_mode = false;
    WidgetStates widgets;
    Selection selection;
    Color window_fill, panel_fill, faint_bg_color, extreme_bg_color, error_fg_color;
    Stroke window_stroke;
    float window_rounding = 6;
    float menu_rounding = 6;
    Shadow window_shadow, popup_shadow;

    // Labels: the foreground of non-interactive widgets.
    Color text_color() const { return widgets.noninteractive.fg_stroke.color; }
    // The text colour mixed half and half with the non-interactive weak background.
    Color weak_text_color() const;
    // The foreground of active widgets: text marked strong inside an active or accented widget.
    Color strong_text_color() const { return widgets.active.fg_stroke.color; }
    // A free-standing label marked strong without a colour of its own: the strong colour,
    // unless that would vanish into a dark background.
    Color strong_label_color() const {
        return dark_mode ? widgets.inactive.fg_stroke.color : strong_text_color();
    }
    // Replaces the mixed weak text colour where that would be too faint to read.
    std::optional<Color> weak_text_override;

    // The toolkit's own standard styles.
    static Visuals light();
    static Visuals dark();

    friend bool operator==(const Visuals&, const Visuals&) = default;
};

}  // namespace zembrix::gui::ui
