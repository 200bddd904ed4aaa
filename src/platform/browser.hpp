// Opening a web page in the desktop's default browser.
#pragma once

#include <string>

#include "core/error.hpp"

namespace zembrix::platform {

// Hands `uri` to the desktop's default handler for its scheme (no shell involved). Fails with
// "failed to open <uri>" and the desktop's reason. Main thread of the toolkit; defined in the
// zembrix_platform_gtk library.
Result<> open_in_browser(const std::string& uri);

}  // namespace zembrix::platform
