// The default browser through GIO's handler for the address's scheme.
#include <gio/gio.h>

#include "platform/browser.hpp"

namespace zembrix::platform {

Result<> open_in_browser(const std::string& uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
    std::string cause = error != nullptr ? error->message : "no handler for the address";
    g_clear_error(&error);
    return fail(Error("failed to open " + uri, {cause}));
}

}  // namespace zembrix::platform
