// The window's look: the warm light and dark palettes over the toolkit's standard styles, the
// card style of every page, and the three widgets drawn the same way everywhere.
#pragma once

#include <cstdint>
#include <string_view>

#include "gui/state.hpp"
#include "gui/ui/ui.hpp"

namespace zembrix::gui {

inline constexpr ui::Color kAccent = ui::Color::rgb(255, 140, 66);
inline constexpr ui::Color kLightAccent = ui::Color::rgb(255, 179, 107);

enum class IconKind : std::uint8_t {
    Home = 0,
    Settings = 1,
    Updates = 2,
    Account = 3,
    Search = 4,
    Close = 5
};

// The warm light or dark palette over the toolkit's standard style of the same kind.
ui::Visuals palette(bool dark);

// Installs the palette the theme asks for, unless it is the one applied last.
void apply_theme(GuiApp& app, ui::Context& ctx);

// The content card: its inner margin is 13 below an available width of 620, else 18.
ui::Frame card_frame(bool dark, float available_width);

// The fill of a card that stands out from the others: the job card, the drop zone under a drag.
ui::Color raised_fill(bool dark);

// The accent as a colour of text: itself on the dark palette, a deeper orange on the light one,
// where the accent is too pale to read.
ui::Color accent_text(const ui::Visuals& visuals);

// A navigation button with a painted glyph: 130 x 40 with its label, 42 x 40 icon only
// (compact, or no label).
ui::Response icon_button(ui::Ui& ui, IconKind icon, std::string_view label, bool selected,
                         bool compact, ui::Color accent);

// Title at 32 points, subtitle at 15 in the weak text colour, then 18 points of space.
void page_header(ui::Ui& ui, std::string_view title, std::string_view subtitle);

// Logo and product name at the left of the top bar.
void brand(const GuiApp& app, ui::Ui& ui, bool compact);

}  // namespace zembrix::gui
