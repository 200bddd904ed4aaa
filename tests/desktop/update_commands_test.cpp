// check_update and install_update through the router, against a server on 127.0.0.1.
#include <cstdlib>

#include <gtest/gtest.h>

#include "client_settings.hpp"
#include "commands/archive_ops.hpp"
#include "commands/updates.hpp"
#include "local_http_server.hpp"
#include "router_fixture.hpp"

namespace zembrix::desktop {
namespace {

using testing::error_text;
using testing::Json;
using testing::RouterTest;
using testing::TempDir;
using zembrix::testing::LocalHttpServer;

// Every install_update argument error is reported under the key `update` and starts with this
// text.
const std::string kPrefix = "invalid args `update` for command `install_update`: ";

class UpdateCommandsTest : public RouterTest {
  protected:
    // The manifest URL points at the local server's /latest.json. TMPDIR points at the temporary
    // folder, so a downloaded installer lands where the tests read it back.
    void SetUp() override {
        ASSERT_EQ(setenv("ZEMBRIX_UPDATE_MANIFEST_URL", server.url("/latest.json").c_str(), 1), 0);
        ASSERT_EQ(setenv("TMPDIR", temp.path().c_str(), 1), 0);
    }
    // Both variables are removed so they cannot leak into other tests.
    void TearDown() override {
        unsetenv("ZEMBRIX_UPDATE_MANIFEST_URL");
        unsetenv("TMPDIR");
    }

    // Builds the object form of an update: the given version, a URL on the local server, and null
    // notes.
    Json update(const std::string& version, const std::string& path) {
        return Json{{"version", version}, {"installer_url", server.url(path)}, {"notes", nullptr}};
    }

    // install_update expects the update information nested under the key "update".
    std::expected<Json, std::string> install(Json info) {
        return answer("install_update", Json{{"update", std::move(info)}});
    }

    // The download events' (current, total) pairs; every event must be a download report.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> download_reports() {
        // Reads whichever app the fixture holds at call time, so after `app` is replaced it sees
        // only the new handle's events. The pairs keep their emission order.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
        for (const auto& event : app->events()) {
            EXPECT_EQ(event.name, "operation-progress");
            const Json payload = Json::parse(event.payload);
            EXPECT_EQ(payload["message"], "Downloading update...");
            reports.emplace_back(payload["current"], payload["total"]);
        }
        return reports;
    }

    TempDir temp;
    LocalHttpServer server;
};

// An equal (0.4.0) or older version gives null, and so does an unparsable one such as "abc". A
// newer one gives an object with version, installer_url and notes, in that order, with notes null
// when absent and unknown keys dropped. "v0.5.0" and "1" count as newer. The three-element array
// form is also read. installer_url is not checked here.
TEST_F(UpdateCommandsTest, CheckUpdateOffersOnlyANewerVersion) {
    struct Case {
        std::string manifest;
        std::string reply;  // compact JSON
    };
    const std::string url = server.url("/setup.exe");
    const std::vector<Case> cases = {
        {R"({"version":"0.4.0","installer_url":"x"})", "null"},
        {R"({"version":"0.3.9","installer_url":"x","notes":"old"})", "null"},
        {R"({"version":"abc","installer_url":"x"})", "null"},
        {R"({"version":"0.5.0","installer_url":")" + url + R"("})",
         R"({"version":"0.5.0","installer_url":")" + url + R"(","notes":null})"},
        {R"({"notes":"Arreglos \"varios\"","installer_url":"u","version":"v0.5.0","x":[1]})",
         R"({"version":"v0.5.0","installer_url":"u","notes":"Arreglos \"varios\""})"},
        {R"(["1","u",null])", R"({"version":"1","installer_url":"u","notes":null})"},
    };
    for (const auto& c : cases) {
        server.set("/latest.json", {200, c.manifest});
        const auto reply = answer("check_update");
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(reply->dump(), c.reply) << c.manifest;
    }
    // Checking for an update emits no progress events.
    EXPECT_TRUE(app->events().empty());
}

// A 500 status gives only the fetch message naming the URL. A manifest without installer_url gives
// only the parse message, with no detail.
TEST_F(UpdateCommandsTest, CheckUpdateFailuresAreTheirOutermostMessage) {
    server.set("/latest.json", {500, "oops"});
    EXPECT_EQ(answer("check_update"),
              error_text("failed to fetch update manifest from " + server.url("/latest.json")));
    server.set("/latest.json", {200, R"({"version":"0.5.0"})"});
    EXPECT_EQ(answer("check_update"), error_text("failed to parse update manifest"));
    // An empty variable is used as it is: the message ends with an empty URL instead of a built-in
    // one.
    setenv("ZEMBRIX_UPDATE_MANIFEST_URL", "", 1);
    EXPECT_EQ(answer("check_update"), error_text("failed to fetch update manifest from "));
}

// A server that takes the request and never answers gets the client's time-out, not a page
// left waiting for a reply.
TEST_F(UpdateCommandsTest, CheckUpdateAgainstAServerThatNeverAnswersFails) {
    // The client gives up after one second without data, for as long as `shortened` lives.
    zembrix::testing::ScopedClientSettings shortened(
        [](updater::ClientSettings& s) { s.stall_time_out = std::chrono::seconds(1); });
    server.set("/latest.json", {200, R"({"version":"0.5.0","installer_url":"u"})"});
    // The server holds the request and is released only after the reply came back, so the reply
    // can only be the client's own time-out.
    server.hold();
    const auto reply = answer("check_update");
    server.release();
    EXPECT_EQ(reply,
              error_text("failed to fetch update manifest from " + server.url("/latest.json")));
}

// version is checked before installer_url: an empty object reports version, while one with only a
// version reports installer_url. The array form needs exactly three elements, and version must be
// a string.
TEST_F(UpdateCommandsTest, InstallRefusesAMalformedUpdateBeforeFetching) {
    struct Case {
        Json args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {Json::object(), kPrefix + "command install_update missing required key update"},
        {Json{{"update", Json{{"version", "0.5.0"}}}}, kPrefix + "missing field `installer_url`"},
        {Json{{"update", Json::object()}}, kPrefix + "missing field `version`"},
        {Json{{"update", nullptr}}, kPrefix + "invalid type: null, expected struct UpdateInfo"},
        {Json{{"update", "0.5.0"}},
         kPrefix + "invalid type: string \"0.5.0\", expected struct UpdateInfo"},
        {Json{{"update", Json::array({"0.5.0", "u"})}},
         kPrefix + "invalid length 2, expected struct UpdateInfo with 3 elements"},
        {Json{{"update", Json{{"version", 5}, {"installer_url", "u"}}}},
         kPrefix + "invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(answer("install_update", c.args), error_text(c.error)) << c.args;
    EXPECT_EQ(answer("install_update", std::nullopt),
              error_text(kPrefix +
                         "command install_update expected a value for key update but the IPC call "
                         "used a bytes payload"));
    // Refused arguments cause no request, no event and no exit.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(app->events().empty());
    EXPECT_TRUE(app->exits().empty());
}

// Versions with a path step, an empty name, "..", a space or a colon are refused before any
// request. Nothing is written into the temporary folder.
TEST_F(UpdateCommandsTest, InstallRefusesAVersionThatMakesNoPlainFileName) {
    for (const std::string version : {"../0.5.0", "", "..", "0.5 0", "a:b"}) {
        const auto reply = install(update(version, "/setup.exe"));
        ASSERT_FALSE(reply) << version;
        EXPECT_NE(reply.error().find("is not a valid version"), std::string::npos) << reply.error();
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
    EXPECT_TRUE(app->exits().empty());
}

// A path the server has no page for, and an empty body, both fail with their own message. Neither
// emits progress or asks the application to exit.
TEST_F(UpdateCommandsTest, DownloadFailuresKeepTheApplicationRunning) {
    EXPECT_EQ(install(update("0.5.0", "/missing.exe")),
              error_text("failed to download " + server.url("/missing.exe")));
    server.set("/empty.exe", {200, ""});
    EXPECT_EQ(install(update("0.5.0", "/empty.exe")), error_text("downloaded installer is empty"));
    EXPECT_TRUE(app->events().empty());
    EXPECT_TRUE(app->exits().empty());
}

// The true flag has the server announce the body length. Reports must then rise strictly and
// always carry the total of 150000, and the last one must equal it. The file stays on disk under
// its version-derived name, but it is not started.
TEST_F(UpdateCommandsTest, AnUnsignedInstallerIsDownloadedWithProgressButNotStarted) {
    const std::string body(150'000, 'x');
    server.set("/setup.exe", {200, body, true});
    const auto installer = temp.path() / "Zembrix-Setup-0.5.0.exe";
    EXPECT_EQ(install(update("0.5.0", "/setup.exe")),
              error_text("the installer's signature could not be verified: " + installer.string()));
    const auto reports = download_reports();
    ASSERT_FALSE(reports.empty());
    std::uint64_t previous = 0;
    for (const auto& [current, total] : reports) {
        EXPECT_GT(current, previous);
        EXPECT_EQ(total, body.size());
        previous = current;
    }
    EXPECT_EQ(previous, body.size());
    EXPECT_EQ(testing::read_file(installer), body);
    EXPECT_TRUE(app->exits().empty());
}

// Replacing `app` between runs works because call() reads the member on each call, so each report
// list belongs to one job.
TEST_F(UpdateCommandsTest, TheArrayFormInstallsLikeTheObject) {
    server.set("/setup.exe", {200, "MZ not really", false});
    const auto as_object = install(update("0.5.0", "/setup.exe"));
    const auto object_reports = download_reports();
    app = std::make_shared<testing::RecordingApp>();
    const auto as_array = install(Json::array({"0.5.0", server.url("/setup.exe"), "notes"}));
    EXPECT_EQ(as_array, as_object);
    EXPECT_EQ(download_reports(), object_reports);
    // Without an announced size every report has total 0.
    ASSERT_FALSE(object_reports.empty());
    for (const auto& report : object_reports) EXPECT_EQ(report.second, 0u);
    // The last report's current value is the body's 13 bytes.
    EXPECT_EQ(object_reports.back().first, std::string("MZ not really").size());
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"/setup.exe", "/setup.exe"}));
}

// The signing fixtures (a throwaway root, installers signed by the publisher and by others)
// in `folder`.
void make_signing_fixtures(const TempDir& folder) {
    // ZEMBRIX_SOURCE_DIR and ZEMBRIX_UPDATE_PUBLISHER are pasted in as string literals. The
    // script's output goes to make.log, which is printed if the script fails.
    const std::string make = "bash '" ZEMBRIX_SOURCE_DIR
                             "/tests/updater/make_signing_fixtures.sh' '" +
                             folder.path().string() + "' '" ZEMBRIX_UPDATE_PUBLISHER "' > '" +
                             (folder / "make.log").string() + "' 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0) << testing::read_file(folder / "make.log");
}

TEST_F(UpdateCommandsTest, ASignedInstallerIsStarted) {
    TempDir fixtures;
    make_signing_fixtures(fixtures);
    // The ASSERT inside the helper returns only from the helper, so the test has to stop here
    // itself.
    if (::testing::Test::HasFatalFailure()) return;
    // The fixture root becomes the trusted certificate file for this install. It is unset right
    // after, so later tests do not inherit it.
    ASSERT_EQ(setenv("SSL_CERT_FILE", (fixtures / "root.pem").c_str(), 1), 0);
    server.set("/signed.exe", {200, testing::read_file(fixtures / "signed.exe")});
    const auto installer = temp.path() / "Zembrix-Setup-0.5.0.exe";
    const auto reply = install(update("0.5.0", "/signed.exe"));
    unsetenv("SSL_CERT_FILE");
    // Both outcomes are accepted. Either one shows that the signature check passed.
    if (reply) {
        // Where the system can run it, the application is asked to exit with 0.
        EXPECT_EQ(*reply, Json(nullptr));
        EXPECT_EQ(app->exits(), std::vector<int>{0});
    } else {
        // Linux cannot run a Windows program: reaching the start shows the signature passed.
        EXPECT_EQ(reply.error(), "failed to launch " + installer.string());
        EXPECT_TRUE(app->exits().empty());
    }
    // Progress was reported in either case.
    EXPECT_FALSE(download_reports().empty());
}

// An installer with a sound signature of someone else: the page's one line names the signer, as
// the native window's status line does.
TEST_F(UpdateCommandsTest, AWronglySignedInstallerIsRefusedWithItsSignersName) {
    TempDir fixtures;
    make_signing_fixtures(fixtures);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(setenv("SSL_CERT_FILE", (fixtures / "root.pem").c_str(), 1), 0);
    server.set("/other.exe", {200, testing::read_file(fixtures / "signed-other.exe")});
    const auto installer = temp.path() / "Zembrix-Setup-0.5.0.exe";
    const auto reply = install(update("0.5.0", "/other.exe"));
    unsetenv("SSL_CERT_FILE");
    // The refusal names the installer path and the actual signer, next to the expected publisher.
    EXPECT_EQ(reply,
              error_text("the installer's signature could not be verified: " + installer.string() +
                         " (signed by \"Mallory Corp\", not by the publisher \"" +
                         ZEMBRIX_UPDATE_PUBLISHER "\")"));
    EXPECT_TRUE(app->exits().empty());
}

// request_exit records whether the reply had already been answered. The flag starts true, so it
// turns false only if the exit came first.
TEST_F(UpdateCommandsTest, AfterASuccessfulJobTheExitIsRequestedBeforeTheNullReply) {
    struct ExitFirst : framework::AppHandle {
        void emit(const std::string&, const Json&) override {}
        void request_exit(int code) override {
            codes.push_back(code);
            answered_before_exit = reply->answered();
        }
        framework::ExitHold hold_exit() override { return std::make_shared<int>(0); }
        std::shared_ptr<testing::RecordingReply> reply;
        std::vector<int> codes;
        bool answered_before_exit = true;
    };
    auto handle = std::make_shared<ExitFirst>();
    handle->reply = std::make_shared<testing::RecordingReply>();
    // The first callable returns blocking work that produces null. install_update_finish(handle)
    // then runs on that result.
    runtime.spawn_task_then(
        handle->reply,
        []() -> std::expected<framework::BlockingWork, std::string> {
            return [] { return std::expected<Json, std::string>(Json(nullptr)); };
        },
        commands::install_update_finish(handle));
    EXPECT_EQ(handle->reply->wait(), Json(nullptr));
    EXPECT_EQ(handle->codes, std::vector<int>{0});
    // The reply was still unanswered when the exit was requested, so the exit request comes before
    // the null reply.
    EXPECT_FALSE(handle->answered_before_exit);
}

}  // namespace
}  // namespace zembrix::desktop
