// The URI scheme handler that answers the web view's requests from the embedded assets.
#include "framework/asset_scheme.hpp"

#include <string>
#include <string_view>

#include "framework/assets.hpp"

namespace zembrix::desktop::framework {
namespace {

// Owned by the scheme registration and freed by its destroy callback.
struct SchemeSource {
    std::string host;
    AssetMap assets;
};

void answer(WebKitURISchemeRequest* request, GBytes* body, int status, const char* reason,
            const char* content_type) {
    // The stream holds its own reference to body, and the response length is the body's byte size.
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, status, reason);
    if (content_type != nullptr) {
        webkit_uri_scheme_response_set_content_type(response, content_type);
        // Also as a header, so that the page's fetch() sees the type too.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_replace(headers, "Content-Type", content_type);
        webkit_uri_scheme_response_set_http_headers(response, headers);
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The request keeps the response, so both local references can be dropped once it is finished.
    g_object_unref(response);
    g_object_unref(stream);
}

void not_found(WebKitURISchemeRequest* request) {
    GBytes* empty = g_bytes_new_static("", 0);
    answer(request, empty, 404, "Not Found", nullptr);
    g_bytes_unref(empty);
}

std::string request_host(WebKitURISchemeRequest* request) {
    std::string host;
    // If the URI fails to parse, the host stays empty.
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    if (uri != nullptr) {
        if (const char* h = g_uri_get_host(uri)) host = h;
        g_uri_unref(uri);
    }
    return host;
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto* source = static_cast<const SchemeSource*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const Asset* asset = path != nullptr && request_host(request) == source->host
                             ? find_asset(source->assets, path)
                             : nullptr;
    if (asset == nullptr) {
        not_found(request);
        return;
    }
    // Assets are decompressed on every request; no decoded copy is kept.
    auto plain = decode_brotli(asset->brotli);
    if (!plain) {
        // The streams are made at build time; a bad one is a broken build, not a user error.
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "%s: %s", path,
                                    plain.error().message().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The decoded bytes move into a heap vector that GBytes frees through the callback when its
    // last reference drops, so they are never copied.
    auto* bytes = new std::vector<std::uint8_t>(std::move(*plain));
    GBytes* body = g_bytes_new_with_free_func(
        bytes->data(), bytes->size(),
        [](gpointer owned) { delete static_cast<std::vector<std::uint8_t>*>(owned); }, bytes);
    // The type string is kept in a local so its c_str() stays valid through answer.
    std::string type(content_type_for(path));
    answer(request, body, 200, "OK", type.c_str());
    g_bytes_unref(body);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* web_context, const char* scheme, const char* host,
                           AssetMap assets) {
    // Lives as long as the context, which lives as long as the process.
    auto* source = new SchemeSource{host, assets};
    webkit_web_context_register_uri_scheme(
        web_context, scheme, &on_request, source,
        [](gpointer data) { delete static_cast<SchemeSource*>(data); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // The scheme is marked secure, so WebKit treats the page's origin as a secure context.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
}

}  // namespace zembrix::desktop::framework
