// The window's start-up pieces that need no shell: the application icon and GuiApp::create.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "gui/ui/context.hpp"

namespace zembrix::gui {

// The first image of the built-in icon (a PNG stored from offset 54) as 8-bit RGBA; nothing
// when its end cannot be found or it does not decode.
std::optional<ui::ColorImage> load_icon_image();

// The same for any icon file's bytes.
std::optional<ui::ColorImage> decode_icon_image(std::span<const std::byte> icon);

// The fonts the window draws with: the toolkit's own, with Quicksand tried first.
ui::FontDefinitions window_fonts();

}  // namespace zembrix::gui
