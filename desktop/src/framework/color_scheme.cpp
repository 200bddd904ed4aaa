// The desktop portal's colour scheme with GTK's setting as fallback.
#include "framework/color_scheme.hpp"

#include <string_view>

namespace zembrix::desktop::framework {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorSchemeKey = "color-scheme";
constexpr int kPortalTimeoutMs = 1000;

}  // namespace

ColorScheme color_scheme_from_portal_value(GVariant* value) {
    if (value == nullptr) return ColorScheme::Unknown;
    GVariant* current = g_variant_ref(value);
    // A reply tuple "(v)" holds the value as its only child.
    if (g_variant_is_of_type(current, G_VARIANT_TYPE_TUPLE) && g_variant_n_children(current) == 1) {
        GVariant* child = g_variant_get_child_value(current, 0);
        g_variant_unref(current);
        current = child;
    }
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
        dark = dark || name.ends_with("-dark") || name.ends_with(":dark");
        g_free(theme);
    }
    return dark ? ColorScheme::Dark : ColorScheme::Light;
}

ColorSchemeFollower::~ColorSchemeFollower() {
    if (bus_ != nullptr) {
        if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
        g_object_unref(bus_);
    }
}

ColorScheme ColorSchemeFollower::start() {
    // Read before we set anything ourselves, so that it is the desktop's own value.
    fallback_ = color_scheme_from_gtk(gtk_settings_get_default());

    ColorScheme scheme = ColorScheme::Unknown;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus_ != nullptr) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, kPortalName, kPortalPath, kSettingsInterface, "Read",
            g_variant_new("(ss)", kAppearance, kColorSchemeKey), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs, nullptr, nullptr);
        if (reply != nullptr) {
            scheme = color_scheme_from_portal_value(reply);
            g_variant_unref(reply);
        }
        subscription_ = g_dbus_connection_signal_subscribe(
            bus_, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, kAppearance,
            G_DBUS_SIGNAL_FLAGS_NONE, &ColorSchemeFollower::on_setting_changed, this, nullptr);
    }
    if (scheme == ColorScheme::Unknown) scheme = fallback_;
    apply(scheme);
    return scheme;
}

void ColorSchemeFollower::on_setting_changed(GDBusConnection*, const gchar*, const gchar*,
                                             const gchar*, const gchar*, GVariant* parameters,
                                             gpointer data) {
    auto* self = static_cast<ColorSchemeFollower*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* name_space = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
    if (std::string_view(name_space) == kAppearance && std::string_view(key) == kColorSchemeKey) {
        ColorScheme scheme = color_scheme_from_portal_value(value);
        self->apply(scheme == ColorScheme::Unknown ? self->fallback_ : scheme);
    }
    g_variant_unref(value);
}

void ColorSchemeFollower::apply(ColorScheme scheme) {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr || scheme == ColorScheme::Unknown) return;
    g_object_set(settings, "gtk-application-prefer-dark-theme", scheme == ColorScheme::Dark,
                 nullptr);
}

}  // namespace zembrix::desktop::framework
