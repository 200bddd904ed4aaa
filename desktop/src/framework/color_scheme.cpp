// The preference applied to GTK's setting, which the web view reads.
#include "framework/color_scheme.hpp"

namespace zembrix::desktop::framework {

platform::ColorScheme ColorSchemeFollower::start() {
    // GTK's own value is already in the setting, so only the portal's changes need applying.
    const platform::ColorScheme scheme = watcher_.start(&ColorSchemeFollower::apply, false);
    apply(scheme);
    return scheme;
}

void ColorSchemeFollower::apply(platform::ColorScheme scheme) {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr || scheme == platform::ColorScheme::Unknown) return;
    g_object_set(settings, "gtk-application-prefer-dark-theme",
                 scheme == platform::ColorScheme::Dark, nullptr);
}

}  // namespace zembrix::desktop::framework
