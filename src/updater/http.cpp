// libcurl's multi interface turned into a pull-style body stream, so the caller sees the
// status and headers before it creates any file, and reads the body at its own pace.
#include "updater/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "core/ascii.hpp"

namespace zembrix::updater {
namespace {

// Body bytes held while the caller has not asked for them; beyond this the transfer pauses.
constexpr std::size_t kMaxPending = 65536;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            fatal("failed to initialise libcurl");
    });
}

std::string_view trim_blanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

struct HttpResponse::State {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    char error_buffer[CURL_ERROR_SIZE] = {};

    long status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    bool headers_complete = false;

    std::vector<std::byte> pending;
    std::size_t pending_offset = 0;
    bool paused = false;

    bool done = false;
    CURLcode result = CURLE_OK;

    ~State() {
        if (easy) {
            if (multi) curl_multi_remove_handle(multi, easy);
            curl_easy_cleanup(easy);
        }
        if (multi) curl_multi_cleanup(multi);
    }

    std::size_t pending_size() const { return pending.size() - pending_offset; }

    Error client_error(CURLcode code) const {
        std::string text = curl_easy_strerror(code);
        if (error_buffer[0] != '\0') text += std::string(" (") + error_buffer + ")";
        return Error(std::move(text));
    }

    static std::size_t on_body(char* data, std::size_t, std::size_t size, void* user) {
        auto* self = static_cast<State*>(user);
        if (self->pending_size() >= kMaxPending) {
            self->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        if (self->pending_offset == self->pending.size()) {
            self->pending.clear();
            self->pending_offset = 0;
        }
        const auto* bytes = reinterpret_cast<const std::byte*>(data);
        self->pending.insert(self->pending.end(), bytes, bytes + size);
        return size;
    }

    static std::size_t on_header(char* data, std::size_t, std::size_t size, void* user) {
        auto* self = static_cast<State*>(user);
        const std::string_view line(data, size);
        if (line.starts_with("HTTP/")) {
            // A new response begins (after an interim 1xx one): only the final one counts.
            self->headers.clear();
            self->reason.clear();
            self->headers_complete = false;
            const std::size_t code_at = line.find(' ');
            if (code_at != std::string_view::npos) {
                const std::string_view rest = line.substr(code_at + 1);
                const std::size_t reason_at = rest.find(' ');
                if (reason_at != std::string_view::npos)
                    self->reason = std::string(trim_blanks(rest.substr(reason_at + 1)));
            }
        } else if (trim_blanks(line).empty()) {
            long code = 0;
            curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &code);
            if (code >= 200) {
                self->status = code;
                self->headers_complete = true;
            }
        } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
            self->headers.emplace_back(std::string(trim_blanks(line.substr(0, colon))),
                                       std::string(trim_blanks(line.substr(colon + 1))));
        }
        return size;
    }

    // Drives the transfer until `ready` holds or the transfer has ended.
    template <class Ready>
    Result<> pump(Ready ready) {
        while (!ready() && !done) {
            int running = 0;
            CURLMcode code = curl_multi_perform(multi, &running);
            if (code != CURLM_OK) return fail(curl_multi_strerror(code));
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE) {
                    done = true;
                    result = message->data.result;
                }
            }
            if (ready() || done) break;
            code = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
            if (code != CURLM_OK) return fail(curl_multi_strerror(code));
        }
        return {};
    }
};

HttpResponse::HttpResponse(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

Result<HttpResponse> HttpResponse::get(const std::string& url) {
    global_init();
    auto state = std::make_unique<State>();
    state->easy = curl_easy_init();
    state->multi = curl_multi_init();
    if (!state->easy || !state->multi) return fail("failed to create an HTTP transfer");
    CURL* easy = state->easy;
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, state->error_buffer);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // An HTTP GET: other schemes libcurl knows (file, ftp, ...) are not usable addresses.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &State::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, state.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &State::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, state.get());
    if (curl_multi_add_handle(state->multi, easy) != CURLM_OK)
        return fail("failed to start an HTTP transfer");

    State& s = *state;
    if (auto pumped = s.pump([&] { return s.headers_complete; }); !pumped)
        return fail(pumped.error());
    // A transfer that broke off after the headers is the body's failure, reported by read().
    if (!s.headers_complete) {
        if (s.done && s.result != CURLE_OK) return fail(s.client_error(s.result));
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &s.status);
    }
    if (s.status >= 400) {
        std::string text = "HTTP status " + std::to_string(s.status);
        if (!s.reason.empty()) text += " " + s.reason;
        return fail(std::move(text));
    }
    return HttpResponse(std::move(state));
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : state_->headers)
        if (equals_ascii_ignoring_case(key, name)) return value;
    return std::nullopt;
}

Result<std::size_t> HttpResponse::read(std::span<std::byte> buffer) {
    State& s = *state_;
    if (s.pending_size() == 0) {
        if (s.paused) {
            s.paused = false;
            curl_easy_pause(s.easy, CURLPAUSE_CONT);
        }
        if (auto pumped = s.pump([&] { return s.pending_size() > 0; }); !pumped)
            return fail(pumped.error());
    }
    if (s.pending_size() == 0) {
        if (s.result != CURLE_OK) return fail(s.client_error(s.result));
        return 0;
    }
    const std::size_t n = std::min(buffer.size(), s.pending_size());
    std::memcpy(buffer.data(), s.pending.data() + s.pending_offset, n);
    s.pending_offset += n;
    return n;
}

Result<std::string> HttpResponse::read_to_end() {
    std::string body;
    std::vector<std::byte> chunk(65536);
    for (;;) {
        auto n = read(chunk);
        if (!n) return fail(n.error());
        if (*n == 0) return body;
        body.append(reinterpret_cast<const char*>(chunk.data()), *n);
    }
}

}  // namespace zembrix::updater
