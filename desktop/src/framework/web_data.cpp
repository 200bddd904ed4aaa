// The web view's data folders under the user's local application-data folder.
#include "framework/web_data.hpp"

#include <system_error>

#include "platform/app_data.hpp"

namespace zembrix::desktop::framework {

std::optional<WebDataDirs> web_data_dirs(std::string_view product_name) {
    auto base = platform::local_app_data_dir();
    if (!base) return std::nullopt;
    std::filesystem::path root = *base / std::filesystem::path(product_name) / "WebView";
    std::error_code ec;
    auto absolute = std::filesystem::absolute(root, ec);
    if (!ec) root = absolute;
    return WebDataDirs{root / "data", root / "cache"};
}

}  // namespace zembrix::desktop::framework
