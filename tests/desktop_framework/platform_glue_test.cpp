// Dropped-path conversion, the portal's colour-scheme values and the web view's data folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "framework/color_scheme.hpp"
#include "framework/drag_drop.hpp"
#include "framework/web_data.hpp"

namespace fw = zembrix::desktop::framework;

TEST(PathsFromUriList, TakesLocalFilesInOrder) {
    using Paths = std::vector<std::string>;
    const std::pair<const char*, Paths> cases[] = {
        {"file:///home/u/a.zorv\r\n", {"/home/u/a.zorv"}},
        {"file:///tmp/with%20space/x.txt\r\nfile:///tmp/b\r\n",
         {"/tmp/with space/x.txt", "/tmp/b"}},
        {"# comment\r\nfile:///tmp/c", {"/tmp/c"}},
        {"file:///tmp/%C3%A9t%C3%A9", {"/tmp/\u00e9t\u00e9"}},
        {"https://example.org/a.zorv\r\nfile:///tmp/d\r\n", {"/tmp/d"}},
        {"file://otherhost/tmp/e\r\n", {}},
        {"file://localhost/tmp/f\r\n", {"/tmp/f"}},
        {"file:///tmp/%FF\r\n", {"/tmp/\ufffd"}},
        {"not a uri\n\n", {}},
        {"", {}},
    };
    for (const auto& [list, paths] : cases) EXPECT_EQ(fw::paths_from_uri_list(list), paths) << list;
}

TEST(PortalColorScheme, ReadsTheValueThroughItsVariants) {
    auto of = [](GVariant* value) {
        g_variant_ref_sink(value);
        fw::ColorScheme scheme = fw::color_scheme_from_portal_value(value);
        g_variant_unref(value);
        return scheme;
    };
    auto u = [](guint32 n) { return g_variant_new_uint32(n); };
    auto v = [](GVariant* inner) { return g_variant_new_variant(inner); };
    auto reply = [](GVariant* inner) { return g_variant_new_tuple(&inner, 1); };
    // The reply of Read: a tuple of a variant holding a variant holding the number.
    EXPECT_EQ(of(reply(v(v(u(1))))), fw::ColorScheme::Dark);
    EXPECT_EQ(of(reply(v(v(u(2))))), fw::ColorScheme::Light);
    EXPECT_EQ(of(reply(v(v(u(0))))), fw::ColorScheme::Unknown);
    // SettingChanged and ReadOne hand over the value wrapped once or not at all.
    EXPECT_EQ(of(v(u(1))), fw::ColorScheme::Dark);
    EXPECT_EQ(of(u(2)), fw::ColorScheme::Light);
    EXPECT_EQ(of(u(7)), fw::ColorScheme::Unknown);
    EXPECT_EQ(of(v(g_variant_new_string("dark"))), fw::ColorScheme::Unknown);
    EXPECT_EQ(fw::color_scheme_from_portal_value(nullptr), fw::ColorScheme::Unknown);
}

TEST(WebDataDirs, LiveUnderTheLocalApplicationDataFolder) {
    const char* saved = std::getenv("LOCALAPPDATA");
    std::string restore = saved ? saved : "";
    setenv("LOCALAPPDATA", "/var/tmp/lad", 1);
    auto dirs = fw::web_data_dirs("Zembrix");
    ASSERT_TRUE(dirs);
    EXPECT_EQ(dirs->data, "/var/tmp/lad/Zembrix/WebView/data");
    EXPECT_EQ(dirs->cache, "/var/tmp/lad/Zembrix/WebView/cache");

    setenv("LOCALAPPDATA", "", 1);  // relative to the current folder, made absolute
    dirs = fw::web_data_dirs("Zembrix");
    ASSERT_TRUE(dirs);
    EXPECT_TRUE(dirs->data.is_absolute());
    EXPECT_EQ(dirs->data.filename(), "data");
    if (saved)
        setenv("LOCALAPPDATA", restore.c_str(), 1);
    else
        unsetenv("LOCALAPPDATA");
}
