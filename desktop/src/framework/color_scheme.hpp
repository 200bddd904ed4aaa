// Keeps the web view's "(prefers-color-scheme: dark)" in line with the desktop's preference
// through GTK's dark-theme setting.
//
// Main thread only.
#pragma once

#include "platform/gtk/color_scheme.hpp"

namespace zembrix::desktop::framework {

class ColorSchemeFollower {
  public:
    // Reads the current preference, applies it, and follows the portal's changes. Returns
    // what it applied.
    platform::ColorScheme start();

  private:
    static void apply(platform::ColorScheme scheme);
    platform::ColorSchemeWatcher watcher_;
};

}  // namespace zembrix::desktop::framework
