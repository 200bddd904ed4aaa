// The standard light and dark styles, and colour packing.
#include "gui/ui/style.hpp"

#include <imgui_internal.h>

namespace zembrix::gui::ui {

// Packs the colour for ImGui, scaling its alpha by the style's Alpha (lowered for disabled
// widgets) and rounding to the nearest step: alpha 200 under a style Alpha of 0.5 gives 100.
// Without a current ImGui context the colour's own alpha is used unchanged.
ImU32 to_u32(Color color) {
    float alpha = static_cast<float>(color.a);
    if (ImGui::GetCurrentContext() != nullptr) alpha *= ImGui::GetStyle().Alpha;
    return IM_COL32(color.r, color.g, color.b, static_cast<int>(alpha + 0.5f));
}

// An explicit override wins. Otherwise each channel is halved before adding, so the sum cannot
// pass 255 in a byte, at the cost of the low bits: 255 and 255 give 254. In the light style, text
// gray(80) and weak background gray(248) give gray(164).
Color Visuals::weak_text_color() const {
    if (weak_text_override) return *weak_text_override;
    const Color a = text_color();
    const Color b = widgets.noninteractive.weak_bg_fill;
    const auto mix = [](std::uint8_t x, std::uint8_t y) {
        return static_cast<std::uint8_t>(x / 2 + y / 2);
    };
    return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), 255};
}

// Field order of each state is bg_fill, weak_bg_fill, bg_stroke, rounding, fg_stroke, expansion;
// the hovered and active states grow by one point.
Visuals Visuals::light() {
    Visuals v;
    v.dark_mode = false;
    v.widgets.noninteractive = {
        Color::gray(248), Color::gray(248), {1, Color::gray(190)}, 2, {1, Color::gray(80)}, 0};
    v.widgets.inactive = {Color::gray(230), Color::gray(230), {}, 2, {1, Color::gray(60)}, 0};
    v.widgets.hovered = {
        Color::gray(220), Color::gray(220), {1, Color::gray(105)}, 3, {1.5f, kBlack}, 1};
    v.widgets.active = {Color::gray(165), Color::gray(165), {1, kBlack}, 2, {2, kBlack}, 1};
    v.widgets.open = {Color::gray(220), Color::gray(220), {1, Color::gray(160)}, 2, {1, kBlack}, 0};
    v.selection = {Color::rgb(144, 209, 255), {1, Color::rgb(0, 83, 125)}};
    v.window_fill = Color::gray(248);
    v.panel_fill = Color::gray(248);
    v.faint_bg_color = Color::gray(245);
    v.extreme_bg_color = Color::gray(255);
    v.error_fg_color = Color::rgb(255, 0, 0);
    v.window_stroke = {1, Color::gray(190)};
    v.window_shadow = {{10, 20}, 15, 0, Color::black_alpha(25)};
    v.popup_shadow = {{6, 10}, 8, 0, Color::black_alpha(25)};
    return v;
}

Visuals Visuals::dark() {
    Visuals v;
    v.dark_mode = true;
    v.widgets.noninteractive = {
        Color::gray(27), Color::gray(27), {1, Color::gray(60)}, 2, {1, Color::gray(140)}, 0};
    v.widgets.inactive = {Color::gray(60), Color::gray(60), {}, 2, {1, Color::gray(180)}, 0};
    v.widgets.hovered = {
        Color::gray(70), Color::gray(70), {1, Color::gray(150)}, 3, {1.5f, Color::gray(240)}, 1};
    v.widgets.active = {Color::gray(55), Color::gray(55), {1, kWhite}, 2, {2, kWhite}, 1};
    // The open state alone has different fills in the dark style: bg_fill gray(45) while
    // weak_bg_fill stays at the panel's gray(27).
    v.widgets.open = {
        Color::gray(45), Color::gray(27), {1, Color::gray(60)}, 2, {1, Color::gray(210)}, 0};
    v.selection = {Color::rgb(0, 92, 128), {1, Color::rgb(192, 222, 255)}};
    v.window_fill = Color::gray(27);
    v.panel_fill = Color::gray(27);
    v.faint_bg_color = Color::gray(32);
    v.extreme_bg_color = Color::gray(10);
    v.error_fg_color = Color::rgb(255, 0, 0);
    v.window_stroke = {1, Color::gray(60)};
    v.window_shadow = {{10, 20}, 15, 0, Color::black_alpha(96)};
    v.popup_shadow = {{6, 10}, 8, 0, Color::black_alpha(96)};
    return v;
}

}  // namespace zembrix::gui::ui
