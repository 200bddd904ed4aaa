// The updater's HTTP client: one blocking GET whose body is read as a stream of chunks.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace zembrix::updater {

class HttpResponse {
  public:
    // Sends one GET of `url` (http or https; TLS peers checked against the system's trusted
    // roots) and returns once the final response's status and headers have arrived. Fails
    // with the client's error text when the address is unusable, no connection or TLS session
    // can be made, or the status is 400 or above ("HTTP status <code> <reason>").
    static Result<HttpResponse> get(const std::string& url);

    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;
    ~HttpResponse();

    // The first value of the named header (case-insensitive) without surrounding blanks;
    // absent when the response has no such header.
    std::optional<std::string> header(std::string_view name) const;

    // Reads up to `buffer.size()` bytes of the body as they arrive; 0 once the body is
    // complete. Fails with the client's error text when the transfer breaks off.
    Result<std::size_t> read(std::span<std::byte> buffer);

    // Reads the rest of the body; fails as `read` does.
    Result<std::string> read_to_end();

    struct State;

  private:
    explicit HttpResponse(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace zembrix::updater
