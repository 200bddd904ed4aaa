// Saves a PNG of an X window (the root window when none is named), for the window tests'
// screenshots: x_screenshot OUTPUT.png [WINDOW-ID]. An output named .ppm is written as a binary
// PPM instead, which the tests read pixel by pixel without an image library.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: x_screenshot OUTPUT.png [WINDOW-ID]\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "cannot open display\n");
        return 1;
    }
    Window window = argc > 2 ? std::strtoul(argv[2], nullptr, 0) : DefaultRootWindow(display);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return 1;
    XImage* image =
        XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (image == nullptr) return 1;
    std::vector<unsigned char> rgb(static_cast<std::size_t>(attributes.width) * attributes.height *
                                   3);
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            unsigned char* out = &rgb[(static_cast<std::size_t>(y) * attributes.width + x) * 3];
            out[0] = static_cast<unsigned char>((pixel & image->red_mask) >> 16);
            out[1] = static_cast<unsigned char>((pixel & image->green_mask) >> 8);
            out[2] = static_cast<unsigned char>(pixel & image->blue_mask);
        }
    }
    XDestroyImage(image);
    XCloseDisplay(display);
    if (std::string_view(argv[1]).ends_with(".ppm")) {
        std::FILE* out = std::fopen(argv[1], "wb");
        if (out == nullptr) return 1;
        std::fprintf(out, "P6\n%d %d\n255\n", attributes.width, attributes.height);
        const bool written = std::fwrite(rgb.data(), 1, rgb.size(), out) == rgb.size();
        return std::fclose(out) == 0 && written ? 0 : 1;
    }
    return stbi_write_png(argv[1], attributes.width, attributes.height, 3, rgb.data(),
                          attributes.width * 3) != 0
               ? 0
               : 1;
}
