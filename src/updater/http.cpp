// libcurl's multi interface turned into a pull-style body stream, so the caller sees the
// status and headers before it creates any file, and reads the body at its own pace.
// Redirects are followed here, one transfer per hop, so that every hop's scheme is judged.
#include "updater/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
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

std::mutex settings_mutex;
ClientSettings current_settings;

bool is_followed_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Whether the absolute address `address` has the scheme `scheme`, in any case.
bool has_scheme(std::string_view address, std::string_view scheme) {
    const std::size_t colon = address.find(':');
    return colon != std::string_view::npos &&
           equals_ascii_ignoring_case(address.substr(0, colon), scheme);
}

// Why the redirect from `from` to `to` is not followed; nothing when it may be.
std::optional<std::string> redirect_refusal(std::string_view from, std::string_view to) {
    const bool to_http = has_scheme(to, "http");
    if (!to_http && !has_scheme(to, "https"))
        return "refused to follow a redirect to " + std::string(to) +
               ": only http and https addresses are followed";
    // A download that began over TLS must not end over plain text anyone can change.
    if (to_http && has_scheme(from, "https"))
        return "refused to follow a redirect from https to http: " + std::string(to);
    return std::nullopt;
}

// The absolute address that `location` names, read against the address that answered (a
// relative reference as a browser reads it); nothing when it is no address.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
    CURLU* url = curl_url();
    if (!url) return std::nullopt;
    std::optional<std::string> resolved;
    char* text = nullptr;
    // Schemes libcurl does not know still resolve, to be refused by name.
    if (curl_url_set(url, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_set(url, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK) {
        resolved = text;
        curl_free(text);
    }
    curl_url_cleanup(url);
    return resolved;
}

}  // namespace

ClientSettings client_settings() {
    std::lock_guard lock(settings_mutex);
    return current_settings;
}

void set_client_settings(ClientSettings settings) {
    std::lock_guard lock(settings_mutex);
    current_settings = std::move(settings);
}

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

    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [key, value] : headers)
            if (equals_ascii_ignoring_case(key, name)) return value;
        return std::nullopt;
    }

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

namespace {

using Clock = std::chrono::steady_clock;

// A time-out as libcurl takes it, which reads 0 as no bound at all: one that has run out, or
// was set to nothing, still ends the transfer.
long curl_time_out(std::int64_t count) {
    return static_cast<long>(std::max<std::int64_t>(1, count));
}

// Starts the GET of `url` and drives it until the response's status and headers are in.
Result<std::unique_ptr<HttpResponse::State>> start_transfer(
    const std::string& url, const ClientSettings& settings,
    std::optional<Clock::time_point> deadline) {
    auto state = std::make_unique<HttpResponse::State>();
    state->easy = curl_easy_init();
    state->multi = curl_multi_init();
    if (!state->easy || !state->multi) return fail("failed to create an HTTP transfer");
    CURL* easy = state->easy;
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, state->error_buffer);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // An HTTP GET: other schemes libcurl knows (file, ftp, ...) are not usable addresses.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Time-outs are the multi interface's own; no signal is needed in a threaded program.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     curl_time_out(settings.connect_time_out.count()));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, curl_time_out(settings.stall_time_out.count()));
    if (deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, curl_time_out(left.count()));
    }
    if (!settings.trusted_roots.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, settings.trusted_roots.c_str());
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpResponse::State::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, state.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpResponse::State::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, state.get());
    if (curl_multi_add_handle(state->multi, easy) != CURLM_OK)
        return fail("failed to start an HTTP transfer");

    HttpResponse::State& s = *state;
    if (auto pumped = s.pump([&] { return s.headers_complete; }); !pumped)
        return fail(pumped.error());
    // A transfer that broke off after the headers is the body's failure, reported by read().
    if (!s.headers_complete) {
        if (s.done && s.result != CURLE_OK) return fail(s.client_error(s.result));
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &s.status);
    }
    return state;
}

}  // namespace

Result<HttpResponse> HttpResponse::get(const std::string& url,
                                       std::optional<std::chrono::milliseconds> total) {
    global_init();
    const ClientSettings settings = client_settings();
    std::optional<Clock::time_point> deadline;
    if (total) deadline = Clock::now() + *total;

    std::string address = url;
    for (int redirects = 0;; ++redirects) {
        auto state = start_transfer(address, settings, deadline);
        if (!state) return fail(state.error());
        State& s = **state;
        const auto location = is_followed_redirect(s.status) ? s.header("Location") : std::nullopt;
        if (location) {
            const char* effective = nullptr;
            curl_easy_getinfo(s.easy, CURLINFO_EFFECTIVE_URL, &effective);
            const std::string from = effective ? effective : address;
            const auto target = resolve_location(from, *location);
            if (!target)
                return fail("refused to follow a redirect to " + *location + ": it is no address");
            if (auto refused = redirect_refusal(from, *target)) return fail(std::move(*refused));
            if (redirects == kMaxRedirects)
                return fail("refused to follow more than " + std::to_string(kMaxRedirects) +
                            " redirects");
            address = *target;
            continue;
        }
        if (s.status >= 300) {
            std::string text = "HTTP status " + std::to_string(s.status);
            if (!s.reason.empty()) text += " " + s.reason;
            return fail(std::move(text));
        }
        return HttpResponse(std::move(*state));
    }
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    return state_->header(name);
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

bool HttpResponse::timed_out() const {
    return state_->done && state_->result == CURLE_OPERATION_TIMEDOUT;
}

}  // namespace zembrix::updater
