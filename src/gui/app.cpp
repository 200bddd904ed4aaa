// GuiApp::create and the icon: what the window does once, before its first frame.
#include "gui/app.hpp"

#include <stb_image.h>

#include <cstring>

#include "gui/frame.hpp"
#include "gui/jobs.hpp"
#include "gui/resources.hpp"
#include "gui/state.hpp"
#include "gui/theme.hpp"

namespace zembrix::gui {

// The search for the end begins at the image's offset, so a found end is never 0, and 0 left in
// end means no "IEND" was found; the image is then the bytes from the offset through that chunk's
// four type bytes and four CRC bytes.
std::optional<ui::ColorImage> decode_icon_image(std::span<const std::byte> icon) {
    constexpr std::size_t kFirstImage = 54;
    if (icon.size() < kFirstImage + 4) return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(icon.data());
    std::size_t end = 0;
    for (std::size_t at = kFirstImage; at + 4 <= icon.size(); ++at) {
        if (std::memcmp(bytes + at, "IEND", 4) == 0) {
            end = at;
            break;
        }
    }
    // The chunk type and its CRC must both be there.
    if (end == 0 || end + 8 > icon.size()) return std::nullopt;
    int width = 0;
    int height = 0;
    int channels = 0;
    // Four channels are always asked for, whatever the image holds, so the copy below takes width
    // × height × 4 bytes; for an end found at 1000, the decoder is given 1000 + 8 − 54 = 954
    // bytes.
    unsigned char* pixels =
        stbi_load_from_memory(bytes + kFirstImage, static_cast<int>(end + 8 - kFirstImage), &width,
                              &height, &channels, 4);
    if (pixels == nullptr) return std::nullopt;
    ui::ColorImage image;
    image.width = width;
    image.height = height;
    image.rgba.assign(pixels, pixels + static_cast<std::size_t>(width) * height * 4);
    stbi_image_free(pixels);
    return image;
}

std::optional<ui::ColorImage> load_icon_image() {
    return decode_icon_image(resources::icon_file());
}

ui::FontDefinitions window_fonts() {
    ui::FontDefinitions fonts = ui::FontDefinitions::toolkit_defaults();
    fonts.font_data["quicksand"] = {resources::quicksand_regular(), 0};
    fonts.font_data["quicksand-bold"] = {resources::quicksand_bold(), 0};
    auto& regular = fonts.families[ui::FontFamily::Proportional];
    regular.insert(regular.begin(), "quicksand");
    auto& bold = fonts.families[ui::FontFamily::ProportionalBold];
    bold.insert(bold.begin(), "quicksand-bold");
    return fonts;
}

std::unique_ptr<GuiApp> GuiApp::create(ui::Context& ctx,
                                       std::optional<std::filesystem::path> start_path) {
    ctx.set_fonts(window_fonts());
    // The settings read are written straight back; a failure to save them is ignored and does not
    // stop start-up.
    const AppSettings settings = load_settings();
    (void)save_settings(settings.language, settings.theme);

    auto app = std::make_unique<GuiApp>();
    // Without a decodable icon the logo is left unset.
    if (auto icon = load_icon_image()) app->logo = ctx.load_texture("zembrix-logo", *icon);
    app->language = settings.language;
    app->theme = settings.theme;
    app->waker = ctx.waker();
    apply_theme(*app, ctx);
    // Language and theme are set before a start path is opened, so the status it writes is in the
    // loaded language.
    if (start_path) open_path(*app, *start_path);
    start_update_check(*app, true);
    return app;
}

}  // namespace zembrix::gui
