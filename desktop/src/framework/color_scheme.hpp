// The desktop's light or dark preference, and keeping the web view's
// "(prefers-color-scheme: dark)" in line with it through GTK's dark-theme setting.
//
// Main thread only.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>

namespace zembrix::desktop::framework {

enum class ColorScheme { Unknown, Light, Dark };

// The portal's "color-scheme" value: 1 dark, 2 light, anything else (0, "no preference",
// or a value of another type) unknown. Unwraps any number of variant layers, so it takes the
// twice-wrapped reply of Read as well as the value of SettingChanged.
ColorScheme color_scheme_from_portal_value(GVariant* value);

// GTK's own answer: dark when gtk-application-prefer-dark-theme is set or the theme's name
// marks a dark variant ("-dark" suffix, ":dark" variant); light otherwise; unknown without
// settings.
ColorScheme color_scheme_from_gtk(GtkSettings* settings);

// Follows the desktop portal's org.freedesktop.appearance color-scheme, falling back to GTK's
// own setting when the portal does not answer, and applies it to
// gtk-application-prefer-dark-theme. Lives as long as the application.
class ColorSchemeFollower {
  public:
    ColorSchemeFollower() = default;
    ColorSchemeFollower(const ColorSchemeFollower&) = delete;
    ColorSchemeFollower& operator=(const ColorSchemeFollower&) = delete;
    ~ColorSchemeFollower();

    // Reads the current preference (blocking for at most about a second when the portal
    // hangs), applies it, and subscribes to the portal's changes. Returns what it applied.
    ColorScheme start();

  private:
    static void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar*, GVariant* parameters, gpointer self);
    void apply(ColorScheme scheme);

    GDBusConnection* bus_ = nullptr;
    guint subscription_ = 0;
    ColorScheme fallback_ = ColorScheme::Unknown;
};

}  // namespace zembrix::desktop::framework
