// The installer download against a local server: names, progress, every failure, and what is
// left on disk after each.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <utility>

#include "client_settings.hpp"
#include "support.hpp"
#include "updater/installer.hpp"

namespace zembrix::updater {
namespace {

using test::read_file;
using test::ScopedEnv;
using test::ScratchDir;
using test::TestServer;
using test::write_file;
using zembrix::testing::ScopedClientSettings;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs the installer download against a local test server and checks the file name it chooses, the
// progress calls, each failure's message and causes, and what stays in the temporary folder
// afterwards. The Download fixture points TMPDIR at a scratch folder and serves a generated
// payload and an empty file. Its download() records every progress call in reports_, and each test
// then inspects the returned path or error, the .part and final names, and the folder listing. The
// URL path picks how the server answers: chunked, a given length header, truncated, stalled,
// paused, redirected or endless. A Report holds the received and total arguments of one progress
// call.
struct Report {
    std::uint64_t received;
    std::uint64_t total;
};

// Fills size bytes from a fixed 32-bit recurrence seeded with 12345, taking the state's top byte
// each time. The payload is therefore the same on every run and has no short repeat, so a dropped
// or misplaced chunk shows up as a content mismatch.
std::string installer_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t x = 12345;
    for (auto& b : bytes) {
        // Unsigned arithmetic wraps modulo 2^32, which the recurrence relies on; the shift by 24
        // keeps only the high byte of the state.
        x = x * 1103515245u + 12345u;
        b = static_cast<char>(x >> 24);
    }
    return bytes;
}

class Download : public ::testing::Test {
  protected:
    // Members are built in declaration order, not the order of this list, so payload_, tmp_ and
    // served_ already exist when TMPDIR is pointed at tmp_ and the server is started on served_.
    // The body then places setup.exe (the payload) and the zero-byte empty.exe in the served
    // folder.
    Download() : tmp_env_("TMPDIR", tmp_.path().string()), server_(served_.path()) {
        write_file(served_.path() / "setup.exe", payload_);
        write_file(served_.path() / "empty.exe", "");
    }

    // Clears reports_ first so that each call's progress is judged on its own. It then downloads
    // from the given server path under the given version with no notes, appending one (received,
    // total) pair per callback.
    Result<fs::path> download(const std::string& version, const std::string& path) {
        reports_.clear();
        return download_installer(UpdateManifest{version, server_.url(path), std::nullopt},
                                  [this](std::uint64_t received, std::uint64_t total) {
                                      reports_.push_back({received, total});
                                  });
    }

    // The name a finished download is expected to have in the temporary folder; the version goes
    // verbatim between the prefix and .exe.
    fs::path final_path(const std::string& version = "0.5.0") const {
        return tmp_.path() / ("Zembrix-Setup-" + version + ".exe");
    }
    // The name the body is written to first. Success leaves no file under it, so tests that expect
    // failure read what it kept.
    fs::path part_path(const std::string& version = "0.5.0") const {
        return tmp_.path() / ("Zembrix-Setup-" + version + ".exe.part");
    }

    // Sorted names of the entries directly in the temporary folder, so a test can require exactly
    // the final file or nothing at all.
    std::vector<std::string> tmp_listing() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(tmp_.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Requires at least one report. Each must be strictly above the previous one, by at most 65536
    // bytes, and carry the expected total (0 when no length is known). The last must equal the
    // whole payload, so 300000 bytes need at least five reports.
    void expect_rising_reports(std::uint64_t total) const {
        ASSERT_FALSE(reports_.empty());
        std::uint64_t previous = 0;
        for (const auto& report : reports_) {
            EXPECT_GT(report.received, previous);
            EXPECT_LE(report.received - previous, 65536u);
            EXPECT_EQ(report.total, total);
            previous = report.received;
        }
        EXPECT_EQ(previous, payload_.size());
    }

    // 300000 bytes is more than one 65536-byte step, so a correct download must report progress
    // several times.
    const std::string payload_ = installer_bytes(300000);
    ScratchDir tmp_;
    ScratchDir served_;
    ScopedEnv tmp_env_;
    TestServer server_;
    std::vector<Report> reports_;
};

// On success the path is the version-named file and it holds the payload. It is the only entry
// left, progress climbs to the full known length, and the mode is exactly 0700.
TEST_F(Download, WritesTheFinalFileWithProgress) {
    const auto path = download("0.5.0", "/files/setup.exe");
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(*path, final_path());
    EXPECT_EQ(read_file(*path), payload_);
    EXPECT_EQ(tmp_listing(), std::vector<std::string>{"Zembrix-Setup-0.5.0.exe"});
    expect_rising_reports(payload_.size());
    struct stat st {};
    ASSERT_EQ(::stat(path->c_str(), &st), 0);
    // Masking with 07777 keeps the setuid, setgid and sticky bits as well as the permissions, so
    // this also rules out any access for group or others.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// A chunked body announces no length, so every report must carry total 0 while received still
// climbs to 300000.
TEST_F(Download, ChunkedBodyHasUnknownTotal) {
    const auto path = download("0.5.0", "/chunked/setup.exe");
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(read_file(*path), payload_);
    expect_rising_reports(0);
}

// These length headers are all accepted and the whole payload arrives each time. Only the plain
// digits with a leading plus give the total 300000; the other two leave it at 0.
TEST_F(Download, AnnouncedLengthIsReadStrictly) {
    const std::pair<std::string, std::uint64_t> cases[] = {
        {"+300000", 300000},
        {"300000abc", 0},             // the client frames by the digits; the total is unknown
        {"99999999999999999999", 0},  // beyond 64 bits; the body ends with the connection
    };
    for (const auto& [header, total] : cases) {
        const auto path = download("0.5.0", "/length/" + header + "/setup.exe");
        ASSERT_TRUE(path) << header << ": " << path.error().message();
        EXPECT_EQ(read_file(*path), payload_) << header;
        expect_rising_reports(total);
    }
}

// A length that is no number at all leaves the response unframed; the client refuses it.
TEST_F(Download, NonNumericLengthIsRefusedByTheClient) {
    // The URL is built before the call so the message can be compared in full. The refusal comes
    // before any file, even a .part, is left behind.
    const std::string url = server_.url("/length/abc/setup.exe");
    const auto path = download("0.5.0", "/length/abc/setup.exe");
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), "failed to download " + url);
    EXPECT_TRUE(tmp_listing().empty());
}

// A zero-byte body is an error of its own, with no causes and no progress reports, and nothing
// remains in the folder.
TEST_F(Download, EmptyBodyLeavesNothing) {
    const auto path = download("0.5.0", "/files/empty.exe");
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), "downloaded installer is empty");
    EXPECT_TRUE(path.error().causes().empty());
    EXPECT_TRUE(reports_.empty());
    EXPECT_TRUE(tmp_listing().empty());
}

// The leftover is longer than the payload and has mode 0644. The final file still equals the
// payload exactly, so the old bytes are emptied rather than overwritten in part or appended to,
// and the part name is gone.
TEST_F(Download, LeftoverPartFileIsRewritten) {
    write_file(part_path(), std::string(400000, 'x'));
    ::chmod(part_path().c_str(), 0644);
    const auto path = download("0.5.0", "/files/setup.exe");
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(read_file(*path), payload_);
    EXPECT_FALSE(fs::exists(part_path()));
}

// An older file at the final name gives way to the new one, and it is the only entry left.
TEST_F(Download, ExistingFinalFileIsReplaced) {
    write_file(final_path(), "old installer");
    const auto path = download("0.5.0", "/files/setup.exe");
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(read_file(final_path()), payload_);
    EXPECT_EQ(tmp_listing(), std::vector<std::string>{"Zembrix-Setup-0.5.0.exe"});
}

TEST_F(Download, FinalNameThatCannotBeDeletedKeepsTheCompletePart) {
    fs::create_directory(final_path());
    write_file(final_path() / "in-use", "x");
    const auto path = download("0.5.0", "/files/setup.exe");
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), "failed to replace " + final_path().string());
    ASSERT_EQ(path.error().causes().size(), 1u);
    EXPECT_EQ(read_file(part_path()), payload_);
    EXPECT_TRUE(fs::exists(final_path() / "in-use"));
}

// A leading v, a single digit, mixed case, '-', '+' and dots are all accepted and appear unchanged
// in the file name.
TEST_F(Download, VersionsAcceptedInTheFileName) {
    for (const std::string version : {"v1.2.0-beta+7", "1", "A.b-C+d.9"}) {
        const auto path = download(version, "/files/setup.exe");
        ASSERT_TRUE(path) << version << ": " << path.error().message();
        EXPECT_EQ(*path, final_path(version));
    }
}

// Each version is rejected before any request: it has no progress reports, no causes, and a
// message that says it is not a valid version. Among them are empty and dot names, either path
// separator, a space, a colon, a newline, an underscore, non-ASCII bytes and an embedded NUL.
TEST_F(Download, RefusedVersionsFetchAndWriteNothing) {
    // The last entry is built with an explicit length of 5, so it keeps the NUL and the byte after
    // it; converting the literal alone would stop at the NUL.
    for (const std::string& version :
         std::vector<std::string>{"", ".", "..", "../0.5.0", "0.5/0", "0.5\\0", "0.5 0", "C:0.5",
                                  "0.5\n", "0.5_0", "caf\xC3\xA9", std::string("0.5\0x", 5)}) {
        const auto path = download(version, "/files/setup.exe");
        ASSERT_FALSE(path) << version;
        EXPECT_NE(path.error().message().find("is not a valid version"), std::string::npos);
        EXPECT_TRUE(path.error().causes().empty());
        EXPECT_TRUE(reports_.empty());
    }
    // Checked after the loop: none of the twelve versions reached the server, and no file was made
    // for any of them.
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_TRUE(tmp_listing().empty());
}

// A 404 fails with the download message and a single cause that begins with the status, and no
// file is left.
TEST_F(Download, ErrorStatusWritesNothing) {
    const std::string url = server_.url("/status/404");
    const auto path = download("0.5.0", "/status/404");
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), "failed to download " + url);
    ASSERT_EQ(path.error().causes().size(), 1u);
    EXPECT_TRUE(path.error().causes()[0].starts_with("HTTP status 404"));
    EXPECT_TRUE(tmp_listing().empty());
}

// The server cuts both bodies short, the 300000-byte payload and an eight-byte one. Each time the
// error names the read, the .part holds exactly the bytes sent, and no final file appears. The
// second pass reuses the same part name, so it also depends on a leftover being emptied.
TEST_F(Download, BrokenOffBodyKeepsWhatArrived) {
    // A small body arrives together with the headers and the connection's end.
    write_file(served_.path() / "small.exe", "MZ small");
    for (const std::string name : {"setup.exe", "small.exe"}) {
        const auto path = download("0.5.0", "/truncated/" + name);
        ASSERT_FALSE(path) << name;
        EXPECT_EQ(path.error().message(), "failed to read installer download") << name;
        EXPECT_EQ(path.error().causes().size(), 1u);
        EXPECT_EQ(read_file(part_path()), read_file(served_.path() / name));
        EXPECT_FALSE(fs::exists(final_path()));
    }
}

// Lowering RLIMIT_FSIZE to 100000 bytes makes writes past that size fail with an error the
// download must report.
TEST_F(Download, WriteFailureKeepsWhatWasWritten) {
    // A file-size limit makes the system refuse writes beyond it.
    constexpr rlim_t kLimit = 100000;
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Passing the size limit delivers SIGXFSZ, whose default action ends the process. Ignoring it
    // turns the event into a failed write.
    auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    limited.rlim_cur = kLimit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The limit and the handler are restored before any ASSERT. A failing ASSERT returns from the
    // test and would otherwise leave both in force for later tests.
    const auto path = download("0.5.0", "/files/setup.exe");
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), "failed to write installer download");
    ASSERT_EQ(path.error().causes().size(), 1u);
    EXPECT_EQ(path.error().causes()[0], "File too large (os error 27)");
    const std::string kept = read_file(part_path());
    // The part file holds exactly the first 100000 payload bytes, so everything up to the limit
    // was written in order and nothing after it.
    EXPECT_EQ(kept.size(), kLimit);
    EXPECT_EQ(kept, payload_.substr(0, kLimit));
    EXPECT_FALSE(fs::exists(final_path()));
}

// A symbolic link at the part name, pointing at another file, is refused at creation with the
// link-loop error as its single cause. The target keeps its content.
TEST_F(Download, LinkPlantedAtThePartNameIsNotFollowed) {
    const fs::path victim = served_.path() / "victim";
    write_file(victim, "precious");
    fs::create_symlink(victim, part_path());
    const auto path = download("0.5.0", "/files/setup.exe");
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), "failed to create " + part_path().string());
    ASSERT_EQ(path.error().causes().size(), 1u);
    EXPECT_EQ(path.error().causes()[0], "Too many levels of symbolic links (os error 40)");
    EXPECT_EQ(read_file(victim), "precious");
}

// Only root can give a file to another uid. The planted part file is refused even though anyone
// may write it, and its content stays as it was.
TEST_F(Download, PartFileOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a file of another user";
    write_file(part_path(), "planted");
    ::chmod(part_path().c_str(), 0666);
    ASSERT_EQ(::chown(part_path().c_str(), 65534, 65534), 0);
    const auto path = download("0.5.0", "/files/setup.exe");
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), "failed to create " + part_path().string());
    EXPECT_EQ(read_file(part_path()), "planted");
}

// The redirect path carries the real installer URL as one encoded segment. The download follows
// the 302, and progress still reports the full known length.
TEST_F(Download, FollowsARedirectToTheInstaller) {
    const auto path =
        download("0.5.0", "/redirect/302/" + test::url_segment(server_.url("/files/setup.exe")));
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(read_file(*path), payload_);
    expect_rising_reports(payload_.size());
}

// A 302 with no target is a failure whose only cause is the status line, and nothing is written.
TEST_F(Download, ARedirectWithoutLocationWritesNothing) {
    const std::string url = server_.url("/redirect/302/-");
    const auto path = download("0.5.0", "/redirect/302/-");
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), "failed to download " + url);
    EXPECT_EQ(path.error().causes(), std::vector<std::string>{"HTTP status 302 Found"});
    EXPECT_TRUE(tmp_listing().empty());
}

// The server sends half the installer and then holds the rest back for good.
TEST_F(Download, AStalledBodyTimesOutKeepingWhatArrived) {
    // The stall time-out is cut to one second for this test alone, so the held-back half ends the
    // download soon after the first half arrives.
    ScopedClientSettings shortened([](ClientSettings& s) { s.stall_time_out = 1s; });
    const auto path = download("0.5.0", "/stall/setup.exe");
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), "failed to read installer download");
    ASSERT_EQ(path.error().causes().size(), 1u);
    EXPECT_TRUE(path.error().causes()[0].starts_with("Timeout was reached"))
        << path.error().causes()[0];
    // payload_.size() / 2 is 150000 bytes, the half the server sends before it stops.
    EXPECT_EQ(read_file(part_path()), payload_.substr(0, payload_.size() / 2));
    EXPECT_FALSE(fs::exists(final_path()));
}

// An installer on a slow line takes longer than a manifest may: only a stall ends it. The
// server holds the second half of the body back for twice the manifest's bound, and the
// download, which cannot end before it has that half, still completes.
TEST_F(Download, TheManifestsTimeOutDoesNotBoundTheDownload) {
    // Only the manifest bound is shortened; the download must still finish across a pause longer
    // than that bound.
    constexpr auto kManifestTimeOut = 200ms;
    ScopedClientSettings shortened(
        [&](ClientSettings& s) { s.manifest_time_out = kManifestTimeOut; });
    // (2 * 200ms).count() is 400, so the path reads /pause/400/setup.exe, a pause of twice the
    // manifest bound.
    const auto path = download(
        "0.5.0", "/pause/" + std::to_string((2 * kManifestTimeOut).count()) + "/setup.exe");
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(read_file(*path), payload_);
}

// An announced length beyond the bound ends the download before anything is written.
TEST_F(Download, AnAnnouncedInstallerBeyond512MiBIsRefusedUnwritten) {
    // One byte over the bound is announced in the length header. The download is refused on the
    // header alone, so there are no progress reports and no file, and the cause quotes the
    // announced figure.
    const std::string beyond = std::to_string(kMaxInstallerSize + 1);
    const auto path = download("0.5.0", "/length/" + beyond + "/setup.exe");
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), "the installer is too large: more than 512 MiB");
    EXPECT_EQ(path.error().causes(),
              std::vector<std::string>{beyond + " bytes were announced, more than 536870912"});
    EXPECT_TRUE(reports_.empty());
    EXPECT_TRUE(tmp_listing().empty());
}

// A body without end, announced by no length: the download stops where it passes the bound,
// and the part file goes.
TEST_F(Download, ABodyWithoutEndStopsAt512MiBAndLeavesNothing) {
    // With no length announced, the cut can only come while reading. The total stays 0 and the
    // part file is removed.
    const auto path = download("0.5.0", "/endless");
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), "the installer is too large: more than 512 MiB");
    EXPECT_EQ(path.error().causes(),
              std::vector<std::string>{"the body grew past 536870912 bytes"});
    ASSERT_FALSE(reports_.empty());
    // The last report is at most the bound and more than the bound minus one 65536-byte step, so
    // reading stops within the step that would cross it.
    EXPECT_LE(reports_.back().received, kMaxInstallerSize);
    EXPECT_GT(reports_.back().received, kMaxInstallerSize - 65536);
    EXPECT_EQ(reports_.back().total, 0u);
    EXPECT_TRUE(tmp_listing().empty());
}

// A shared folder in TMPDIR is passed over for the user's own cache folder.
TEST_F(Download, NeverWritesInASharedFolder) {
    // The shared folder gets mode 01777: writable by all, with the sticky bit. The inner ScopedEnv
    // values replace the fixture's TMPDIR, leave XDG_RUNTIME_DIR unset and set XDG_CACHE_HOME. The
    // download must then land in the application's subfolder of the cache and leave the shared
    // folder empty.
    ScratchDir cache;
    const fs::path shared = tmp_.path() / "shared";
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 01777);
    ScopedEnv tmpdir("TMPDIR", shared.string());
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv cache_home("XDG_CACHE_HOME", cache.path().string());
    const auto path = download("0.5.0", "/files/setup.exe");
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(*path, cache.path() / "Zembrix" / "Zembrix-Setup-0.5.0.exe");
    EXPECT_EQ(read_file(*path), payload_);
    EXPECT_TRUE(fs::is_empty(shared));
}

}  // namespace
}  // namespace zembrix::updater
