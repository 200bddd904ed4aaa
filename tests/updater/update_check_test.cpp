// The update check against manifests served by a local server, over HTTP and HTTPS.
#include <gtest/gtest.h>

#include <chrono>

#include "client_settings.hpp"
#include "support.hpp"
#include "updater/http.hpp"
#include "updater/update_check.hpp"

namespace zembrix::updater {
namespace {

using test::ScopedEnv;
using test::ScratchDir;
using test::TestServer;
using test::write_file;
using zembrix::testing::ScopedClientSettings;
using namespace std::chrono_literals;

// The environment variable that replaces the whole manifest address.
constexpr const char* kVariable = "ZEMBRIX_UPDATE_MANIFEST_URL";
// A sound manifest whose version is high enough that every test using it expects an offer.
constexpr const char* kManifest = R"({"version":"9.0.0","installer_url":"u"})";

// The check's result for the manifest at `address`.
Result<std::optional<UpdateManifest>> check_at(const std::string& address) {
    // The variable is set only for this one check and restored when the function returns.
    ScopedEnv variable(kVariable, address);
    return check_for_update();
}

// Expects the newer version offered.
void expect_offer(const Result<std::optional<UpdateManifest>>& result, const std::string& label) {
    // On failure, the output shows the message and all causes to explain which step failed.
    ASSERT_TRUE(result) << label << ": " << result.error().message() << " / "
                        << ::testing::PrintToString(result.error().causes());
    // A successful result with an empty optional means no update was offered, which fails this
    // expectation.
    EXPECT_TRUE(result->has_value()) << label;
}

// Expects the failure `message` whose one cause begins with `cause`.
void expect_failure(const Result<std::optional<UpdateManifest>>& result, const std::string& message,
                    const std::string& cause, const std::string& label) {
    // Requires exactly one cause and compares only its beginning, so details such as library
    // wording after the prefix may differ.
    ASSERT_FALSE(result) << label;
    EXPECT_EQ(result.error().message(), message) << label;
    ASSERT_EQ(result.error().causes().size(), 1u) << label;
    EXPECT_TRUE(result.error().causes()[0].starts_with(cause))
        << label << ": " << result.error().causes()[0];
}

// Shows that the variable is used as given, with no trimming. Only an unset variable or a
// non-UTF-8 value gives the default.
TEST(ManifestAddress, VariableReplacesTheWholeAddress) {
    {
        ScopedEnv unset(kVariable, std::nullopt);
        // The default address is built from the host fixed at build time.
        EXPECT_EQ(manifest_address(), "https://" ZEMBRIX_UPDATE_HOST "/zembrix/latest.json");
    }
    {
        ScopedEnv set(kVariable, " http://127.0.0.1:1/x?y ");
        EXPECT_EQ(manifest_address(), " http://127.0.0.1:1/x?y ");
    }
    {
        // An empty value is kept rather than replaced by the default. The next test shows it then
        // fails at fetch.
        ScopedEnv empty(kVariable, "");
        EXPECT_EQ(manifest_address(), "");
    }
    {
        // The 0xFF byte makes the value invalid UTF-8, so the default address is used instead.
        ScopedEnv not_utf8(kVariable, "http://127.0.0.1:1/\xFF");
        EXPECT_EQ(manifest_address(), "https://" ZEMBRIX_UPDATE_HOST "/zembrix/latest.json");
    }
}

// With an empty address, the message ends right after "from ", and the single cause mentions the
// URL.
TEST(CheckForUpdate, EmptyAddressFailsAtOnce) {
    ScopedEnv empty(kVariable, "");
    const auto result = check_for_update();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "failed to fetch update manifest from ");
    ASSERT_EQ(result.error().causes().size(), 1u);
    EXPECT_NE(result.error().causes()[0].find("URL"), std::string::npos)
        << result.error().causes()[0];
}

TEST(CheckForUpdate, OnlyHttpAddressesAreUsable) {
    ScratchDir dir;
    write_file(dir.path() / "m.json", R"({"version":"9.0.0","installer_url":"u"})");
    ScopedEnv file(kVariable, "file://" + (dir.path() / "m.json").string());
    const auto result = check_for_update();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "failed to fetch update manifest from file://" + (dir.path() / "m.json").string());
}

struct Offer {
    std::string document;
    std::optional<UpdateManifest> expected;
};

// Read from the table: 0.4.1 and above are offered, while 0.4.0, 0.3.9 and 0.4.0-rc2 are not.
// Short versions, a leading "v", a positional array and extra fields are accepted. "abc" and an
// overflowing number give no offer rather than an error.
TEST(CheckForUpdate, OffersOnlyNewerVersions) {
    const Offer cases[] = {
        {R"({"version":"0.5.0","installer_url":"https://h/s.exe","notes":"New"})",
         UpdateManifest{"0.5.0", "https://h/s.exe", "New"}},
        {R"({"version":"0.4.1","installer_url":"u"})", UpdateManifest{"0.4.1", "u", {}}},
        {R"({"version":"0.5","installer_url":"u","notes":null})", UpdateManifest{"0.5", "u", {}}},
        {R"({"version":"1","installer_url":"u","extra":{"a":[1]}})", UpdateManifest{"1", "u", {}}},
        {R"({"version":"v0.5.0","installer_url":"u"})", UpdateManifest{"v0.5.0", "u", {}}},
        {R"(["0.6.0","u",null])", UpdateManifest{"0.6.0", "u", {}}},
        {R"({"version":"0.4.0","installer_url":"u"})", std::nullopt},
        {R"({"version":"0.3.9","installer_url":"u"})", std::nullopt},
        {R"({"version":"0.4.0-rc2","installer_url":"u"})", std::nullopt},
        {R"({"version":"abc","installer_url":"u"})", std::nullopt},
        {R"({"version":"99999999999999999999.0.0","installer_url":"u"})", std::nullopt},
    };
    ScratchDir dir;
    TestServer server(dir.path());
    int n = 0;
    for (const auto& c : cases) {
        // Each row gets its own file, m0.json, m1.json and so on, so no row can read another row's
        // manifest.
        const std::string name = "m" + std::to_string(n++) + ".json";
        write_file(dir.path() / name, c.document);
        ScopedEnv address(kVariable, server.url("/files/" + name));
        const auto result = check_for_update();
        // Every row must succeed, so an unusable version gives an empty result, not a failure.
        ASSERT_TRUE(result) << c.document << ": " << result.error().message();
        EXPECT_EQ(*result, c.expected) << c.document;
    }
}

struct Unreadable {
    std::string document;
    std::string cause;
};

// Malformed manifests fail with the parse message. The cause gives the JSON error with its line
// and column. For the empty and HTML bodies, only the "Failed to read JSON: " prefix is checked.
TEST(CheckForUpdate, UnreadableManifestsFail) {
    const Unreadable cases[] = {
        {R"({"version":"0.5.0","version":"0.6.0","installer_url":"u"})",
         "Failed to read JSON: duplicate field `version` at line 1 column 28"},
        {R"({"version":"0.5.0"})",
         "Failed to read JSON: missing field `installer_url` at line 1 column 19"},
        {R"({"version":0.5,"installer_url":"u"})",
         "Failed to read JSON: invalid type: floating point `0.5`, expected a string at line 1 "
         "column 14"},
        {R"({"version":5,"installer_url":"u"})",
         "Failed to read JSON: invalid type: integer `5`, expected a string at line 1 column 12"},
        {"", "Failed to read JSON: "},
        {"<html>404</html>", "Failed to read JSON: "},
    };
    ScratchDir dir;
    TestServer server(dir.path());
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "bad" + std::to_string(n++) + ".json";
        write_file(dir.path() / name, c.document);
        expect_failure(check_at(server.url("/files/" + name)), "failed to parse update manifest",
                       c.cause, c.document);
    }
}

// The server answers /status/N with status N. The message names the address, and the cause starts
// with that status.
TEST(CheckForUpdate, ErrorStatusesFailTheFetch) {
    ScratchDir dir;
    TestServer server(dir.path());
    for (const int status : {404, 500}) {
        const std::string address = server.url("/status/" + std::to_string(status));
        expect_failure(check_at(address), "failed to fetch update manifest from " + address,
                       "HTTP status " + std::to_string(status), std::to_string(status));
    }
}

// Served from /truncated, the body ends early. The failure is counted as parsing, not fetching,
// and its cause mentions "partial".
TEST(CheckForUpdate, BodyBrokenOffIsAReadFailure) {
    ScratchDir dir;
    write_file(dir.path() / "m.json", R"({"version":"9.0.0","installer_url":"u"})");
    TestServer server(dir.path());
    ScopedEnv variable(kVariable, server.url("/truncated/m.json"));
    const auto result = check_for_update();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "failed to parse update manifest");
    ASSERT_EQ(result.error().causes().size(), 1u);
    EXPECT_TRUE(result.error().causes()[0].starts_with("Failed to read JSON: "));
    EXPECT_NE(result.error().causes()[0].find("partial"), std::string::npos)
        << result.error().causes()[0];
}

TEST(CheckForUpdate, NoServerFailsTheFetch) {
    ScratchDir dir;
    std::string address;
    {
        // The server exists only in this block, so the address points at a port where it no longer
        // listens.
        TestServer server(dir.path());
        address = server.url("/files/m.json");
    }
    ScopedEnv variable(kVariable, address);
    const auto result = check_for_update();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "failed to fetch update manifest from " + address);
    EXPECT_EQ(result.error().causes().size(), 1u);
}

// Trusting the certificate through SSL_CERT_FILE must not make the HTTP client accept it. An empty
// request log shows the refusal came before any HTTP request.
TEST(CheckForUpdate, RefusesAServerWhoseCertificateIsNotTrusted) {
    ScratchDir dir;
    const auto [cert, key] = test::make_server_certificate(dir.path());
    write_file(dir.path() / "m.json", R"({"version":"9.0.0","installer_url":"u"})");
    TestServer server(dir.path(), TestServer::Tls{cert, key});
    const std::string address = server.url("/files/m.json");
    // The certificate is trusted for code signing checks; the HTTP client must still refuse it.
    ScopedEnv roots("SSL_CERT_FILE", cert.string());
    ScopedEnv variable(kVariable, address);
    const auto result = check_for_update();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "failed to fetch update manifest from " + address);
    ASSERT_EQ(result.error().causes().size(), 1u);
    EXPECT_NE(result.error().causes()[0].find("certificate"), std::string::npos)
        << result.error().causes()[0];
    EXPECT_TRUE(server.requests().empty());
}

// The bound is kMaxManifestSize, 1048576 bytes. A body of exactly that size is accepted, and one
// byte more fails, whether the size is announced, sent chunked, or the body never ends.
TEST(CheckForUpdate, AManifestBeyondOneMebibyteIsRefused) {
    ScratchDir dir;
    const std::string manifest = kManifest;
    // Whitespace pads a sound manifest to the bound exactly, and one byte beyond it.
    write_file(dir.path() / "whole.json",
               manifest + std::string(kMaxManifestSize - manifest.size(), ' '));
    write_file(dir.path() / "over.json",
               manifest + std::string(kMaxManifestSize - manifest.size() + 1, ' '));
    TestServer server(dir.path());
    const std::string too_large = "the update manifest is larger than 1048576 bytes";

    expect_offer(check_at(server.url("/files/whole.json")), "announced");
    expect_offer(check_at(server.url("/chunked/whole.json")), "chunked");
    // Announced beyond the bound, without a length, and without an end.
    for (const std::string path : {"/files/over.json", "/chunked/over.json", "/endless"})
        expect_failure(check_at(server.url(path)), "failed to parse update manifest", too_large,
                       path);
}

// The defaults are 30 seconds to connect, 30 seconds of stall and 60 seconds for the whole
// manifest, with no extra trusted roots.
TEST(ClientSettings, DefaultTimeOutsAreThePrograms) {
    const ClientSettings defaults;
    EXPECT_EQ(defaults.connect_time_out, 30s);
    EXPECT_EQ(defaults.stall_time_out, 30s);
    EXPECT_EQ(defaults.manifest_time_out, 60s);
    EXPECT_TRUE(defaults.trusted_roots.empty());
}

// Servers that never answer, or stop halfway, are held by the test; the client's time-outs,
// shortened here, end each exchange with its time-out as the cause.
TEST(CheckForUpdate, TimeOutsEndAServerThatHoldsTheExchange) {
    ScratchDir dir;
    write_file(dir.path() / "m.json", std::string(kManifest) + std::string(4000, ' '));
    TestServer server(dir.path());
    // Accepts TCP connections but never speaks, so a TLS handshake started against it never
    // finishes.
    test::SilentListener no_tls;
    const std::string handshake = "https://127.0.0.1:" + std::to_string(no_tls.port()) + "/m.json";
    struct Case {
        std::string label;
        std::string address;
        ClientSettings settings;
        std::string message;
    };
    const std::string fetch = "failed to fetch update manifest from ";
    const std::string parse = "failed to parse update manifest";
    // Settings are connect, stall, whole exchange and roots, in that order. Each row makes one
    // time-out short and the others 30 seconds or an hour, so that one ends the exchange. A silent
    // server gives the fetch message, and a half-sent body gives the parse message.
    const Case cases[] = {
        {"no answer, stalled",
         server.url("/silent"),
         {30s, 1s, 1h, {}},
         fetch + server.url("/silent")},
        {"no answer, past the whole exchange",
         server.url("/silent"),
         {30s, 1h, 500ms, {}},
         fetch + server.url("/silent")},
        {"no TLS handshake", handshake, {300ms, 1h, 1h, {}}, fetch + handshake},
        {"half a body, stalled", server.url("/stall/m.json"), {30s, 1s, 1h, {}}, parse},
        {"half a body, past the whole exchange",
         server.url("/stall/m.json"),
         {30s, 1h, 500ms, {}},
         parse},
    };
    for (const auto& c : cases) {
        // The shortened settings hold only for this iteration and are restored before the next
        // row.
        ScopedClientSettings shortened([&](ClientSettings& s) { s = c.settings; });
        expect_failure(check_at(c.address), c.message, "Timeout was reached", c.label);
    }
}

TEST(CheckForUpdate, FollowsRedirectsUpToTen) {
    ScratchDir dir;
    write_file(dir.path() / "m.json", kManifest);
    TestServer server(dir.path());
    for (const int status : {301, 302, 303, 307, 308}) {
        // url_segment encodes the whole target URL as one segment of the redirect path, so the
        // server can take it back as the Location.
        const std::string path = "/redirect/" + std::to_string(status) + "/" +
                                 test::url_segment(server.url("/files/m.json"));
        expect_offer(check_at(server.url(path)), std::to_string(status));
    }
    // Ten hops must still succeed, and the last logged request must be the file itself.
    expect_offer(check_at(server.url("/hops/10/m.json")), "ten");
    EXPECT_EQ(server.requests().back(), "/files/m.json");

    // Eleven hops must fail with the redirect limit. The last logged request is /hops/1/m.json, so
    // the file itself is never asked for.
    const std::string eleven = server.url("/hops/11/m.json");
    expect_failure(check_at(eleven), "failed to fetch update manifest from " + eleven,
                   "refused to follow more than 10 redirects", "eleven");
    EXPECT_EQ(server.requests().back(), "/hops/1/m.json");
}

// With "-" as the target, the expected cause is just the status. Status 300 is not followed
// either. Redirects to ftp or file addresses are refused, and the cause names the target.
TEST(CheckForUpdate, RedirectsNotFollowedFailTheFetch) {
    ScratchDir dir;
    TestServer server(dir.path());
    struct Case {
        std::string path;
        std::string cause;
    };
    // Each answer carries a sound manifest as its body, which must not be taken.
    const Case cases[] = {
        {"/redirect/302/-", "HTTP status 302"},
        {"/redirect/301/-", "HTTP status 301"},
        {"/redirect/300/" + test::url_segment(server.url("/files/m.json")), "HTTP status 300"},
        {"/redirect/302/" + test::url_segment("ftp://127.0.0.1/m.json"),
         "refused to follow a redirect to ftp://127.0.0.1/m.json"},
        {"/redirect/302/" + test::url_segment("file:///etc/passwd"),
         "refused to follow a redirect to file:///etc/passwd"},
    };
    for (const auto& c : cases) {
        const std::string address = server.url(c.path);
        expect_failure(check_at(address), "failed to fetch update manifest from " + address,
                       c.cause, c.path);
    }
}

TEST(CheckForUpdate, AnHttpsAddressIsNeverRedirectedToHttp) {
    ScratchDir plain_dir;
    ScratchDir tls_dir;
    write_file(plain_dir.path() / "m.json", kManifest);
    write_file(tls_dir.path() / "m.json", kManifest);
    const auto [cert, key] = test::make_server_certificate(tls_dir.path());
    TestServer plain(plain_dir.path());
    TestServer tls(tls_dir.path(), TestServer::Tls{cert, key});
    // Trusts the self-signed certificate in the client settings, so the HTTPS server is accepted
    // for this test.
    ScopedClientSettings trusted([&](ClientSettings& s) { s.trusted_roots = cert; });

    const auto via = [](const TestServer& from, const TestServer& to) {
        return from.url("/redirect/302/" + test::url_segment(to.url("/files/m.json")));
    };
    expect_offer(check_at(tls.url("/files/m.json")), "https");
    expect_offer(check_at(via(tls, tls)), "https to https");
    expect_offer(check_at(via(plain, tls)), "http to https");

    const std::string downgrade = via(tls, plain);
    // Counts the plain server's requests before the downgrade attempt, to prove the attempt sends
    // it none.
    const std::size_t asked = plain.requests().size();
    expect_failure(check_at(downgrade), "failed to fetch update manifest from " + downgrade,
                   "refused to follow a redirect from https to http: " + plain.url("/files/m.json"),
                   "downgrade");
    EXPECT_EQ(plain.requests().size(), asked);
}

}  // namespace
}  // namespace zembrix::updater
