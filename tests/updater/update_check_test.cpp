// The update check against manifests served by a local server, over HTTP and HTTPS.
#include <gtest/gtest.h>

#include "support.hpp"
#include "updater/update_check.hpp"

namespace zembrix::updater {
namespace {

using test::ScopedEnv;
using test::ScratchDir;
using test::TestServer;
using test::write_file;

constexpr const char* kVariable = "ZEMBRIX_UPDATE_MANIFEST_URL";

TEST(ManifestAddress, VariableReplacesTheWholeAddress) {
    {
        ScopedEnv unset(kVariable, std::nullopt);
        EXPECT_EQ(manifest_address(), "https://" ZEMBRIX_UPDATE_HOST "/zembrix/latest.json");
    }
    {
        ScopedEnv set(kVariable, " http://127.0.0.1:1/x?y ");
        EXPECT_EQ(manifest_address(), " http://127.0.0.1:1/x?y ");
    }
    {
        ScopedEnv empty(kVariable, "");
        EXPECT_EQ(manifest_address(), "");
    }
    {
        ScopedEnv not_utf8(kVariable, "http://127.0.0.1:1/\xFF");
        EXPECT_EQ(manifest_address(), "https://" ZEMBRIX_UPDATE_HOST "/zembrix/latest.json");
    }
}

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
        const std::string name = "m" + std::to_string(n++) + ".json";
        write_file(dir.path() / name, c.document);
        ScopedEnv address(kVariable, server.url("/files/" + name));
        const auto result = check_for_update();
        ASSERT_TRUE(result) << c.document << ": " << result.error().message();
        EXPECT_EQ(*result, c.expected) << c.document;
    }
}

struct Unreadable {
    std::string document;
    std::string cause;
};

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
        ScopedEnv address(kVariable, server.url("/files/" + name));
        const auto result = check_for_update();
        ASSERT_FALSE(result) << c.document;
        EXPECT_EQ(result.error().message(), "failed to parse update manifest");
        ASSERT_EQ(result.error().causes().size(), 1u);
        EXPECT_TRUE(result.error().causes()[0].starts_with(c.cause))
            << c.document << " -> " << result.error().causes()[0];
    }
}

TEST(CheckForUpdate, ErrorStatusesFailTheFetch) {
    ScratchDir dir;
    TestServer server(dir.path());
    for (const int status : {404, 500}) {
        const std::string address = server.url("/status/" + std::to_string(status));
        ScopedEnv variable(kVariable, address);
        const auto result = check_for_update();
        ASSERT_FALSE(result) << status;
        EXPECT_EQ(result.error().message(), "failed to fetch update manifest from " + address);
        ASSERT_EQ(result.error().causes().size(), 1u);
        EXPECT_TRUE(result.error().causes()[0].starts_with("HTTP status " + std::to_string(status)))
            << result.error().causes()[0];
    }
}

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
        TestServer server(dir.path());
        address = server.url("/files/m.json");
    }
    ScopedEnv variable(kVariable, address);
    const auto result = check_for_update();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "failed to fetch update manifest from " + address);
    EXPECT_EQ(result.error().causes().size(), 1u);
}

TEST(CheckForUpdate, RefusesAServerWhoseCertificateIsNotTrusted) {
    ScratchDir dir;
    const auto cert = dir.path() / "server.pem";
    const auto key = dir.path() / "server.key";
    ASSERT_EQ(
        test::run_command({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                           key.string(), "-out", cert.string(), "-days", "2", "-subj",
                           "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                          dir.path() / "openssl.log"),
        0);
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

}  // namespace
}  // namespace zembrix::updater
