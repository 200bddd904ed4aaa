// The page files and icon compiled into Zembrix, and its application configuration.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "app_context.hpp"
#include "embedded_assets.hpp"
#include "first_paint.hpp"
#include "framework/assets.hpp"

namespace fw = zembrix::desktop::framework;
using namespace zembrix::desktop;

namespace {

// A request path paired with the source file that was embedded under it.
struct Expected {
    std::string path;
    std::string file;
};

// The files the build embedded, as /request/path=FILE in the stored order.
std::vector<Expected> expected_assets() {
    // ZEMBRIX_PAGE_ASSETS is a comma-separated list. Each item is split at its first '=' into the
    // request path and the file.
    std::vector<Expected> out;
    std::stringstream list(ZEMBRIX_PAGE_ASSETS);
    std::string item;
    while (std::getline(list, item, ',')) {
        auto eq = item.find('=');
        out.push_back({item.substr(0, eq), item.substr(eq + 1)});
    }
    return out;
}

// The file is read byte for byte, with no newline translation. A file that cannot be opened gives
// "".
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// WBITS from a brotli stream header (RFC 7932, 9.1).
int window_bits(std::span<const std::uint8_t> stream) {
    // The first two bytes are read little-endian. Bit 0 clear gives 16. Otherwise bits 1–3 (n), if
    // nonzero, give 17+n. Failing that, bits 4–6 (m) give 17 for 0, 0 for 1, or 8+m. For example,
    // a low nibble of 0xB has bit 0 set and n=5, which gives 22.
    unsigned bits = stream[0] | (stream.size() > 1 ? stream[1] << 8 : 0);
    if ((bits & 1) == 0) return 16;
    unsigned n = (bits >> 1) & 7;
    if (n != 0) return 17 + static_cast<int>(n);
    unsigned m = (bits >> 4) & 7;
    if (m == 1) return 0;  // large-window marker, not used here
    return m == 0 ? 17 : 8 + static_cast<int>(m);
}

}  // namespace

// The test checks the count and the exact path order. It also checks that each stream declares a
// 22-bit window and decodes to the source file byte for byte.
TEST(EmbeddedAssets, HoldTheSameFilesInTheStoredOrder) {
    auto expected = expected_assets();
    fw::AssetMap map = embedded_assets();
    ASSERT_EQ(map.size(), expected.size());
    ASSERT_FALSE(expected.empty());
    // The page's five files, the font among them, in the order the page's description gives.
    std::vector<std::string> paths;
    for (const Expected& e : expected) paths.push_back(e.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/index.html", "/Quicksand-Variable.ttf",
                                               "/logo.png", "/styles.css", "/app.js"}));
    for (std::size_t i = 0; i < map.size(); ++i) {
        EXPECT_EQ(map[i].path, expected[i].path);
        EXPECT_EQ(window_bits(map[i].brotli), 22) << map[i].path;
        auto plain = fw::decode_brotli(map[i].brotli);
        ASSERT_TRUE(plain) << map[i].path;
        EXPECT_EQ(std::string(plain->begin(), plain->end()), read_file(expected[i].file))
            << map[i].path;
    }
}

TEST(EmbeddedAssets, WindowIconIsThe256PixelImage) {
    fw::Icon icon = embedded_window_icon();
    EXPECT_EQ(icon.width, 256);
    EXPECT_EQ(icon.height, 256);
    // 256 × 256 pixels × 4 RGBA bytes makes 262144. Each pixel's alpha is its byte at offset 3.
    ASSERT_EQ(icon.rgba.size(), 262144u);
    // Opaque in the middle, transparent in the rounded corner.
    EXPECT_EQ(icon.rgba[(128 * 256 + 128) * 4 + 3], 255);
    // Byte 3 is the alpha of the top-left pixel, which lies in the rounded corner.
    EXPECT_EQ(icon.rgba[3], 0);
}

TEST(AppContext, DescribesTheOneMainWindow) {
    fw::Context context = build_context(embedded_assets());
    EXPECT_EQ(context.product_name, "Zembrix");
    EXPECT_EQ(context.version, "0.4.0");
    EXPECT_TRUE(context.global_bridge);
    // Comparing data() shows the context points at the same asset storage that embedded_assets()
    // returns.
    EXPECT_EQ(context.assets.data(), embedded_assets().data());
    ASSERT_TRUE(context.window_icon);
    EXPECT_EQ(context.window_icon->width, 256);
    ASSERT_EQ(context.windows.size(), 1u);
    const fw::WindowConfig& window = context.windows[0];
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.title, "Zembrix");
    EXPECT_EQ(window.url, "index.html");
    EXPECT_EQ(window.inner_size, (fw::Size{1100, 760}));
    EXPECT_EQ(window.min_inner_size, (fw::Size{560, 520}));
    EXPECT_TRUE(window.center);
    EXPECT_TRUE(window.resizable);
    EXPECT_TRUE(window.decorations);
    EXPECT_TRUE(window.drag_drop);
}

// The theme the page's start will apply, handed over before the page loads.
TEST(FirstPaint, SeedsTheThemeTheStartWillApply) {
    using Choice = fw::WindowBackground::Choice;
    using Stored = std::optional<commands::StoredSettings>;
    // No stored settings, no theme, or "automatic" all give "system" and the desktop's choice.
    // "dark" and "light" choose themselves. Any other text is passed through into the script as it
    // is, but takes the light background; matching is case-sensitive, so "Dark" is light.
    const std::vector<std::tuple<Stored, std::string, Choice>> cases = {
        {std::nullopt, "system", Choice::Desktop},
        {commands::StoredSettings{"english", "dark"}, "dark", Choice::Dark},
        {commands::StoredSettings{std::nullopt, "light"}, "light", Choice::Light},
        {commands::StoredSettings{std::nullopt, "automatic"}, "system", Choice::Desktop},
        {commands::StoredSettings{std::nullopt, std::nullopt}, "system", Choice::Desktop},
        // Texts the page's theme rule reads as light.
        {commands::StoredSettings{std::nullopt, "Dark"}, "Dark", Choice::Light},
        {commands::StoredSettings{std::nullopt, "</script>\u2028"}, "</script>\u2028",
         Choice::Light},
    };
    for (const auto& [stored, theme, choice] : cases) {
        const FirstPaint paint = first_paint(stored);
        EXPECT_EQ(paint.script, "Object.defineProperty(window,\"__ZEMBRIX_THEME__\",{value:" +
                                    fw::Json(theme).dump(-1, ' ', true) + "});")
            << theme;
        EXPECT_EQ(paint.background.choice, choice) << theme;
        EXPECT_EQ(paint.background.light, kPageBackgroundLight);
        EXPECT_EQ(paint.background.dark, kPageBackgroundDark);
    }
}

// The window's colours before the first paint are the page's own background.
TEST(FirstPaint, WindowColoursAreThePagesBackground) {
    // If no /styles.css asset exists, styles stays empty and the later search for the dark rule
    // fails.
    std::string styles;
    for (const fw::Asset& asset : embedded_assets()) {
        if (asset.path != "/styles.css") continue;
        auto plain = fw::decode_brotli(asset.brotli);
        ASSERT_TRUE(plain);
        styles.assign(plain->begin(), plain->end());
    }
    // The colour is formatted as a lowercase custom property, for example {0x12,0xab,0x00} becomes
    // "--bg: #12ab00;". That is 14 characters plus the NUL, which fits in 16.
    auto hex = [](fw::Color c) {
        char text[16];
        std::snprintf(text, sizeof text, "--bg: #%02x%02x%02x;", c.red, c.green, c.blue);
        return std::string(text);
    };
    // The light background must appear before the dark-theme block and the dark one inside or
    // after it. A missing light value is npos, which fails the less-than check.
    const std::size_t dark_rules = styles.find(":root[data-theme=\"dark\"] {");
    ASSERT_NE(dark_rules, std::string::npos);
    const std::size_t light = styles.find(hex(kPageBackgroundLight));
    const std::size_t dark = styles.find(hex(kPageBackgroundDark));
    EXPECT_LT(light, dark_rules) << hex(kPageBackgroundLight);
    EXPECT_NE(dark, std::string::npos) << hex(kPageBackgroundDark);
    EXPECT_GT(dark, dark_rules);
}
