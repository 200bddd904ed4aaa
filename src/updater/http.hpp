// The updater's HTTP client: one blocking GET whose body is read as a stream of chunks.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace zembrix::updater {

// How long the client waits. The defaults are the programs' own; tests shorten them.
struct ClientSettings {
    // The connection, TCP and TLS handshakes together, must be made within this.
    std::chrono::milliseconds connect_time_out{30'000};
    // A transfer that receives less than 1 byte per second over this long fails.
    std::chrono::seconds stall_time_out{30};
    // The whole manifest exchange, redirects and body included, ends within this.
    std::chrono::milliseconds manifest_time_out{60'000};
    // The roots TLS peers are checked against: the system's when empty.
    std::filesystem::path trusted_roots;
};

// The settings every request made from now on uses, from any thread.
ClientSettings client_settings();
void set_client_settings(ClientSettings settings);

// Redirects followed at most; one more fails the request.
inline constexpr int kMaxRedirects = 10;

class HttpResponse {
  public:
    // Sends one GET of `url` (http or https; TLS peers checked against the trusted roots) and
    // returns once the final response's status and headers have arrived. Redirects (301, 302,
    // 303, 307, 308 with a Location) are followed up to kMaxRedirects, never from https to
    // http nor to another scheme. `total` bounds the whole exchange, the body's reading
    // included; the connect and stall time-outs of client_settings() always apply. Fails with
    // the client's error text when the address is unusable, no connection or TLS session can
    // be made, a time-out runs out, a redirect is refused, or the status is 300 or above and
    // not followed ("HTTP status <code> <reason>").
    static Result<HttpResponse> get(const std::string& url,
                                    std::optional<std::chrono::milliseconds> total = {});

    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;
    ~HttpResponse();

    // The first value of the named header (case-insensitive) without surrounding blanks;
    // absent when the response has no such header.
    std::optional<std::string> header(std::string_view name) const;

    // Reads up to `buffer.size()` bytes of the body as they arrive; 0 once the body is
    // complete. Fails with the client's error text when the transfer breaks off.
    Result<std::size_t> read(std::span<std::byte> buffer);

    // Whether the transfer broke off because a time-out ran out.
    bool timed_out() const;

    struct State;

  private:
    explicit HttpResponse(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace zembrix::updater
