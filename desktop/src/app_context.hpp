// The application configuration of Zembrix: package information, its one window, the bridge,
// the icons and the embedded page files.
#pragma once

#include "framework/context.hpp"

namespace zembrix::desktop {

inline constexpr const char* kProductName = "Zembrix";
inline constexpr const char* kIdentifier = "app.zembrix.desktop";

// The context the framework runs Zembrix from, holding `assets` as the page's files. Reads
// nothing from outside and cannot fail.
framework::Context build_context(framework::AssetMap assets);

// The body of the thread that builds the context: build_context(assets), returned as is.
framework::Context run_context_builder(framework::AssetMap assets);

}  // namespace zembrix::desktop
