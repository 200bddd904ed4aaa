// Where the web view keeps its persistent data (local storage) and its cache.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace zembrix::desktop::framework {

struct WebDataDirs {
    std::filesystem::path data;
    std::filesystem::path cache;
};

// <local app data>/<product>/WebView/data and .../cache, made absolute; the same folder rule
// as the settings file. Absent when there is no local application-data folder.
std::optional<WebDataDirs> web_data_dirs(std::string_view product_name);

}  // namespace zembrix::desktop::framework
