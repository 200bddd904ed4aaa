// Zembrix's application configuration, fixed at build time.
#include "app_context.hpp"

#include "core/version.hpp"
#include "embedded_assets.hpp"

namespace zembrix::desktop {

// Builds one centred window labelled "main" that loads index.html from `assets`, opening at
// 1100×760 and never resizable below 560×520. The bridge is exposed globally, and the version
// comes from the core version constant.
framework::Context build_context(framework::AssetMap assets) {
    framework::WindowConfig window;
    window.label = "main";
    window.title = "Zembrix";
    window.url = "index.html";
    window.inner_size = {1100, 760};
    window.min_inner_size = framework::Size{560, 520};
    window.center = true;

    framework::Context context;
    context.product_name = kProductName;
    context.version = std::string(zembrix::kVersion);
    context.identifier = kIdentifier;
    // The window is moved in only after all its fields are set, so nothing later may touch
    // `window`.
    context.windows.push_back(std::move(window));
    context.global_bridge = true;
    context.assets = assets;
    context.window_icon = embedded_window_icon();
    return context;
}

framework::Context run_context_builder(framework::AssetMap assets) {
    return build_context(assets);
}

}  // namespace zembrix::desktop
