// The start-up context the framework runs an application from: the window record, the
// embedded page files and the window icon. Plain data, built by the program before the run.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zembrix::desktop::framework {

// One embedded page file: its request path ("/index.html") and its complete brotli stream.
struct Asset {
    std::string_view path;
    std::span<const std::uint8_t> brotli;
};

// The page files in their stored order.
using AssetMap = std::span<const Asset>;

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// 8-bit RGBA pixels, row after row without padding.
struct Icon {
    int width = 0;
    int height = 0;
    std::span<const std::uint8_t> rgba;
};

// An sRGB colour, 8 bits a channel.
struct Color {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const Color&, const Color&) = default;
};

// What the window shows before the page has first painted: its light or its dark colour, the
// one chosen or the one the desktop's preference gives.
struct WindowBackground {
    enum class Choice { Light, Dark, Desktop };
    Color light;
    Color dark;
    Choice choice = Choice::Desktop;
    friend bool operator==(const WindowBackground&, const WindowBackground&) = default;
};

// One window. The defaults are the framework's; the program overrides what it needs.
struct WindowConfig {
    std::string label = "main";
    std::string title;
    // Start page: an asset path relative to the application's origin.
    std::string url = "index.html";
    Size inner_size{800, 600};
    std::optional<Size> min_inner_size;
    bool center = false;
    bool resizable = true;
    bool decorations = true;
    // Dropped files reach the page as drag-hover and drag-drop events (command.hpp).
    bool drag_drop = true;
};

struct Context {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    // Places the bridge object on the page's global scope before the page's scripts run.
    bool global_bridge = true;
    AssetMap assets;
    std::optional<Icon> window_icon;
};

}  // namespace zembrix::desktop::framework
