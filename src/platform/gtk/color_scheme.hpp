// The desktop's light or dark preference: the desktop portal's org.freedesktop.appearance
// color-scheme with its live changes, falling back to GTK's own setting.
//
// Main thread only, after GTK was initialised.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>

namespace zembrix::platform {

enum class ColorScheme { Unknown, Light, Dark };

// The portal's "color-scheme" value: 1 dark, 2 light, anything else (0, "no preference",
// or a value of another type) unknown. Unwraps any number of variant layers, so it takes the
// twice-wrapped reply of Read as well as the value of SettingChanged.
ColorScheme color_scheme_from_portal_value(GVariant* value);

// GTK's own answer: dark when gtk-application-prefer-dark-theme is set or the theme's name
// marks a dark variant ("-dark" suffix, ":dark" variant); light otherwise; unknown without
// settings.
ColorScheme color_scheme_from_gtk(GtkSettings* settings);

// Reads the preference and reports its changes. Lives as long as its user.
class ColorSchemeWatcher {
  public:
    using Listener = std::function<void(ColorScheme)>;

    ColorSchemeWatcher() = default;
    ColorSchemeWatcher(const ColorSchemeWatcher&) = delete;
    ColorSchemeWatcher& operator=(const ColorSchemeWatcher&) = delete;
    ~ColorSchemeWatcher();

    // Reads the current preference (blocking for at most about a second when the portal
    // hangs) and subscribes to the portal's changes; with `follow_gtk`, also to changes of
    // GTK's setting while the portal gives no answer. `on_change` gets each new value.
    ColorScheme start(Listener on_change, bool follow_gtk);

  private:
    static void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar*, GVariant* parameters, gpointer self);
    static void on_gtk_setting(GObject*, GParamSpec*, gpointer self);
    void update();

    GDBusConnection* bus_ = nullptr;
    guint subscription_ = 0;
    GtkSettings* gtk_settings_ = nullptr;
    ColorScheme portal_ = ColorScheme::Unknown;
    ColorScheme fallback_ = ColorScheme::Unknown;
    ColorScheme current_ = ColorScheme::Unknown;
    Listener on_change_;
};

}  // namespace zembrix::platform
