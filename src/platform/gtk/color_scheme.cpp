// The desktop portal's colour scheme with GTK's setting as fallback.
#include "platform/gtk/color_scheme.hpp"

#include <string_view>

namespace zembrix::platform {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorSchemeKey = "color-scheme";
// Bounds the blocking Read in start; if the portal hangs, start waits at most this long, leaves
// portal_ as Unknown and falls back to the GTK answer.
constexpr int kPortalTimeoutMs = 1000;

}  // namespace

ColorScheme color_scheme_from_portal_value(GVariant* value) {
    if (value == nullptr) return ColorScheme::Unknown;
    // Takes a reference of its own so that each path below can drop `current` the same way, while
    // the caller's reference to `value` stays untouched.
    GVariant* current = g_variant_ref(value);
    // A reply tuple "(v)" holds the value as its only child.
    if (g_variant_is_of_type(current, G_VARIANT_TYPE_TUPLE) && g_variant_n_children(current) == 1) {
        // The child comes back with a new reference and the tuple's reference is dropped at once,
        // so only one reference is held at any time.
        GVariant* child = g_variant_get_child_value(current, 0);
        g_variant_unref(current);
        current = child;
    }
    // Read's reply keeps a variant inside the tuple's variant, so two layers can remain after the
    // tuple step. For example, (<<uint32 1>>) becomes <<1>>, then <1>, then 1, which gives Dark.
    while (g_variant_is_of_type(current, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(current);
        g_variant_unref(current);
        current = inner;
    }
    ColorScheme scheme = ColorScheme::Unknown;
    if (g_variant_is_of_type(current, G_VARIANT_TYPE_UINT32)) {
        switch (g_variant_get_uint32(current)) {
            case 1:
                scheme = ColorScheme::Dark;
                break;
            case 2:
                scheme = ColorScheme::Light;
                break;
            default:
                break;
        }
    }
    // Drops the single reference still held, whether `current` is the original value, the tuple's
    // child or the innermost value.
    g_variant_unref(current);
    return scheme;
}

ColorScheme color_scheme_from_gtk(GtkSettings* settings) {
    if (settings == nullptr) return ColorScheme::Unknown;
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &theme, nullptr);
    bool dark = prefer_dark != FALSE;
    if (theme != nullptr) {
        std::string_view name(theme);
        // A theme named "Adwaita-dark" or "Adwaita:dark" counts as dark even with the prefer flag
        // off; "Adwaita" with the flag off gives Light. Once settings exist the result is never
        // Unknown.
        dark = dark || name.ends_with("-dark") || name.ends_with(":dark");
        g_free(theme);
    }
    return dark ? ColorScheme::Dark : ColorScheme::Light;
}

ColorSchemeWatcher::~ColorSchemeWatcher() {
    // Removes every handler connected with this object as data, so GTK cannot call into a
    // destroyed watcher.
    if (gtk_settings_ != nullptr) g_signal_handlers_disconnect_by_data(gtk_settings_, this);
    if (bus_ != nullptr) {
        // Unsubscribes before the bus reference goes, because the subscription passes `this` to
        // on_setting_changed.
        if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
        g_object_unref(bus_);
    }
}

ColorScheme ColorSchemeWatcher::start(Listener on_change, bool follow_gtk) {
    on_change_ = std::move(on_change);
    // Read before the user sets anything itself, so that it is the desktop's own value.
    fallback_ = color_scheme_from_gtk(gtk_settings_get_default());

    // Errors are ignored. Without a session bus, bus_ stays null, nothing is subscribed and the
    // answer comes from GTK alone.
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus_ != nullptr) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, kPortalName, kPortalPath, kSettingsInterface, "Read",
            g_variant_new("(ss)", kAppearance, kColorSchemeKey), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs, nullptr, nullptr);
        // A failed or timed-out call returns null and leaves portal_ as Unknown.
        if (reply != nullptr) {
            portal_ = color_scheme_from_portal_value(reply);
            g_variant_unref(reply);
        }
        // Subscribes even when Read failed, so a portal that answers later still reports changes.
        // The arg0 filter passes only signals for the appearance namespace.
        subscription_ = g_dbus_connection_signal_subscribe(
            bus_, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, kAppearance,
            G_DBUS_SIGNAL_FLAGS_NONE, &ColorSchemeWatcher::on_setting_changed, this, nullptr);
    }
    // gtk_settings_ is set only when following GTK, so the destructor disconnects handlers only in
    // that case. Both property notifications go to on_gtk_setting.
    if (follow_gtk && (gtk_settings_ = gtk_settings_get_default()) != nullptr) {
        for (const char* property :
             {"notify::gtk-application-prefer-dark-theme", "notify::gtk-theme-name"}) {
            g_signal_connect(gtk_settings_, property,
                             G_CALLBACK(&ColorSchemeWatcher::on_gtk_setting), this);
        }
    }
    // A definite portal answer always wins over GTK's.
    current_ = portal_ != ColorScheme::Unknown ? portal_ : fallback_;
    return current_;
}

void ColorSchemeWatcher::on_setting_changed(GDBusConnection*, const gchar*, const gchar*,
                                            const gchar*, const gchar*, GVariant* parameters,
                                            gpointer data) {
    auto* self = static_cast<ColorSchemeWatcher*>(data);
    // Drops signals of any other shape before g_variant_get unpacks them by a fixed format.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* name_space = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // "&s" borrows the strings from `parameters`; "v" yields a new reference to `value`, which is
    // released below.
    g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
    // The subscription filters only the namespace, so the key is checked here; other appearance
    // keys arrive through the same signal.
    if (std::string_view(name_space) == kAppearance && std::string_view(key) == kColorSchemeKey) {
        // A value of 0 or one of another type makes portal_ Unknown, so update falls back to the
        // GTK answer.
        self->portal_ = color_scheme_from_portal_value(value);
        self->update();
    }
    g_variant_unref(value);
}

void ColorSchemeWatcher::on_gtk_setting(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<ColorSchemeWatcher*>(data);
    // Recomputed even while the portal answers; update then reports nothing, because portal_ still
    // decides.
    self->fallback_ = color_scheme_from_gtk(self->gtk_settings_);
    self->update();
}

void ColorSchemeWatcher::update() {
    const ColorScheme scheme = portal_ != ColorScheme::Unknown ? portal_ : fallback_;
    // Notifies only on a real change. For example, a theme renamed from "Adwaita-dark" to
    // "Yaru-dark" stays Dark, so the listener is not called.
    if (scheme == current_) return;
    current_ = scheme;
    if (on_change_) on_change_(scheme);
}

}  // namespace zembrix::platform
