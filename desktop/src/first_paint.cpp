// The seeded theme handed to the view ahead of the page.
#include "first_paint.hpp"

#include "framework/bridge.hpp"

namespace zembrix::desktop {

FirstPaint first_paint(const std::optional<commands::StoredSettings>& stored) {
    const std::string theme = commands::make_initial_state(stored, {}).theme;
    using Choice = framework::WindowBackground::Choice;
    const Choice choice = theme == "dark"     ? Choice::Dark
                          : theme == "system" ? Choice::Desktop
                                              : Choice::Light;
    return {framework::global_value_script("__ZEMBRIX_THEME__", theme),
            {kPageBackgroundLight, kPageBackgroundDark, choice}};
}

}  // namespace zembrix::desktop
