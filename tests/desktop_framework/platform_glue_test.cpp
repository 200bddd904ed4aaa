// Dropped-path conversion, the portal's colour-scheme values and the web view's data folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/display_path.hpp"
#include "framework/web_data.hpp"
#include "platform/gtk/color_scheme.hpp"
#include "platform/gtk/uri_list.hpp"

namespace fw = zembrix::desktop::framework;
namespace platform = zembrix::platform;

// The dropped paths as the page receives them.
std::vector<std::string> shown_paths(std::string_view list) {
    // Each path that local_paths_from_uri_list yields is turned into text with path_text, so a
    // case compares plain strings and keeps the order the list gave.
    std::vector<std::string> shown;
    for (const auto& path : platform::local_paths_from_uri_list(list))
        shown.push_back(zembrix::path_text(path));
    return shown;
}

TEST(PathsFromUriList, TakesLocalFilesInOrder) {
    using Paths = std::vector<std::string>;
    // The cases cover lines ended by CRLF or by nothing, percent escapes decoded as UTF-8, comment
    // lines skipped, URIs other than file skipped, another host dropped while localhost is kept, a
    // lone %FF byte shown as U+FFFD, and lines that are not URIs or an empty list giving no paths.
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
    // Streaming the list as the failure message names the case that failed.
    for (const auto& [list, paths] : cases) EXPECT_EQ(shown_paths(list), paths) << list;
}

TEST(PortalColorScheme, ReadsTheValueThroughItsVariants) {
    // The g_variant_new_* builders return floating references; ref_sink takes ownership of the
    // whole tree so that the unref after reading frees it, and the reading function only borrows
    // the value.
    auto of = [](GVariant* value) {
        g_variant_ref_sink(value);
        platform::ColorScheme scheme = platform::color_scheme_from_portal_value(value);
        g_variant_unref(value);
        return scheme;
    };
    auto u = [](guint32 n) { return g_variant_new_uint32(n); };
    auto v = [](GVariant* inner) { return g_variant_new_variant(inner); };
    // A one-element tuple around the value, the shape of the reply to Read.
    auto reply = [](GVariant* inner) { return g_variant_new_tuple(&inner, 1); };
    // The reply of Read: a tuple of a variant holding a variant holding the number.
    EXPECT_EQ(of(reply(v(v(u(1))))), platform::ColorScheme::Dark);
    EXPECT_EQ(of(reply(v(v(u(2))))), platform::ColorScheme::Light);
    EXPECT_EQ(of(reply(v(v(u(0))))), platform::ColorScheme::Unknown);
    // SettingChanged and ReadOne hand over the value wrapped once or not at all.
    EXPECT_EQ(of(v(u(1))), platform::ColorScheme::Dark);
    EXPECT_EQ(of(u(2)), platform::ColorScheme::Light);
    // Numbers other than 1 and 2, a string in place of a number, and a null value all read as
    // Unknown.
    EXPECT_EQ(of(u(7)), platform::ColorScheme::Unknown);
    EXPECT_EQ(of(v(g_variant_new_string("dark"))), platform::ColorScheme::Unknown);
    EXPECT_EQ(platform::color_scheme_from_portal_value(nullptr), platform::ColorScheme::Unknown);
}

TEST(WebDataDirs, LiveUnderTheLocalApplicationDataFolder) {
    const char* saved = std::getenv("LOCALAPPDATA");
    // The old value is copied now because the pointer getenv returned may not survive the setenv
    // calls that follow.
    std::string restore = saved ? saved : "";
    setenv("LOCALAPPDATA", "/var/tmp/lad", 1);
    auto dirs = fw::web_data_dirs("Zembrix");
    ASSERT_TRUE(dirs);
    EXPECT_EQ(dirs->data, "/var/tmp/lad/Zembrix/WebView/data");
    EXPECT_EQ(dirs->cache, "/var/tmp/lad/Zembrix/WebView/cache");

    setenv("LOCALAPPDATA", "", 1);  // relative to the current folder, made absolute
    dirs = fw::web_data_dirs("Zembrix");
    ASSERT_TRUE(dirs);
    // The current folder varies between runs, so only absoluteness and the last component are
    // checked.
    EXPECT_TRUE(dirs->data.is_absolute());
    EXPECT_EQ(dirs->data.filename(), "data");
    // Put back the old value, or remove the variable, so that later tests see the environment as
    // it was.
    if (saved)
        setenv("LOCALAPPDATA", restore.c_str(), 1);
    else
        unsetenv("LOCALAPPDATA");
}
