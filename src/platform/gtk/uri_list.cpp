// URI lists through GLib's file-URI reader.
#include "platform/gtk/uri_list.hpp"

#include <glib.h>

#include <string>

namespace zembrix::platform {

std::vector<std::filesystem::path> local_paths_from_uri_list(std::string_view uri_list) {
    std::vector<std::filesystem::path> paths;
    while (!uri_list.empty()) {
        auto end = uri_list.find('\n');
        auto line = uri_list.substr(0, end);
        // A last line without a trailing newline is still handled; after it the view becomes empty
        // and the loop ends.
        uri_list = end == std::string_view::npos ? std::string_view{} : uri_list.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        if (line.empty() || line.front() == '#') continue;
        std::string uri(line);
        gchar* host = nullptr;
        gchar* filename = g_filename_from_uri(uri.c_str(), &host, nullptr);
        // A host is allowed only when it names this machine.
        bool local = host == nullptr || std::string_view(host) == "localhost" ||
                     std::string_view(host) == g_get_host_name();
        if (filename != nullptr && local) paths.emplace_back(filename);
        g_free(filename);
        g_free(host);
    }
    return paths;
}

}  // namespace zembrix::platform
