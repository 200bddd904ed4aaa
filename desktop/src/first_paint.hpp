// What the program gives the view before the page loads, so that the page's first paint, and
// the window before it, already have the theme the page's start will seed from the settings
// file: the page asks for that theme only once its script runs, after the first paint.
#pragma once

#include <optional>
#include <string>

#include "commands/initial_state.hpp"
#include "framework/context.hpp"

namespace zembrix::desktop {

// The page's background (its --bg token) in the light and the dark theme.
inline constexpr framework::Color kPageBackgroundLight{0xf7, 0xf2, 0xec};
inline constexpr framework::Color kPageBackgroundDark{0x16, 0x18, 0x1d};

struct FirstPaint {
    // Places the seeded theme text on the page as `__ZEMBRIX_THEME__` before its own scripts.
    std::string script;
    // The window's colour until the page has painted: dark for "dark", the desktop's for
    // "system", light for any other text (as the page's theme rule reads them).
    framework::WindowBackground background;
};

// From the stored settings as `initial_state` reads them (nothing: the defaults).
FirstPaint first_paint(const std::optional<commands::StoredSettings>& stored);

}  // namespace zembrix::desktop
