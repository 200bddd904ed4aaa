// Authenticode verification and the installer launch, on fixtures signed at test time with a
// throwaway root (see make_signing_fixtures.sh).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/signature.hpp"
#include "support.hpp"
#include "updater/installer.hpp"

namespace zembrix {
namespace {

using test::read_file;
using test::ScopedEnv;
using test::ScratchDir;
using test::write_file;
namespace fs = std::filesystem;

constexpr const char* kPublisher = ZEMBRIX_UPDATE_PUBLISHER;

// Reads the four bytes starting at `at` as a little-endian unsigned 32-bit value; for example,
// bytes 0x80 0x00 0x00 0x00 give 128. Each byte goes through unsigned char first, so a byte of
// 0x80 or above is not sign-extended into the upper bits. No bound is checked, so the caller must
// keep at + 3 inside the string.
std::uint32_t le32_at(const std::string& bytes, std::size_t at) {
    return std::uint32_t(static_cast<unsigned char>(bytes[at])) |
           std::uint32_t(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           std::uint32_t(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           std::uint32_t(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

// Fixture for the signing tests. The fixture programs are made once per suite into a folder the
// tests share. Each test has its own scratch folder for the copies it changes, so one test's edits
// never reach another.
class Signature : public ::testing::Test {
  protected:
    // Runs the fixture script once, before the first test of the suite. The script is given the
    // shared folder and the publisher name, and its standard output and error are appended to
    // make.log in that folder.
    static void SetUpTestSuite() {
        fixtures_ = new ScratchDir();
        const int status =
            test::run_command({"bash", ZEMBRIX_SOURCE_DIR "/tests/updater/make_signing_fixtures.sh",
                               fixtures_->path().string(), kPublisher},
                              fixtures_->path() / "make.log");
        // On a nonzero exit status, the failure message is the whole script log, so a broken
        // fixture build can be diagnosed from the test output.
        ASSERT_EQ(status, 0) << read_file(fixtures_->path() / "make.log");
    }
    // Removes the shared folder after the last test. The pointer is reset so that nothing later
    // can reach the freed folder through it.
    static void TearDownTestSuite() {
        delete fixtures_;
        fixtures_ = nullptr;
    }

    // Path of a shared fixture by its file name. It is usable only between suite setup and
    // teardown, while fixtures_ is set.
    static fs::path fixture(const std::string& name) { return fixtures_->path() / name; }

    // A copy of a fixture in the scratch folder, changed by `edit`.
    fs::path variant(const std::string& from, const std::string& name,
                     void (*edit)(std::string&) = nullptr) {
        std::string bytes = read_file(fixture(from));
        // Without `edit`, the result is a plain copy under a new name, which the launch tests use
        // to give a fixture an installer's file name.
        if (edit) edit(bytes);
        const fs::path path = scratch_.path() / name;
        // The copy goes into this test's scratch folder, so the shared fixture stays unchanged.
        // The chmod to 0700 that follows makes the copy executable for the launch tests.
        write_file(path, bytes);
        ::chmod(path.c_str(), 0700);
        return path;
    }

    // Created in SetUpTestSuite and deleted in TearDownTestSuite, so it exists only while the
    // suite runs.
    static ScratchDir* fixtures_;
    // One per test. It is removed with every variant written into it when the test object is
    // destroyed.
    ScratchDir scratch_;
};

ScratchDir* Signature::fixtures_ = nullptr;

// One row of the verification table, with a file, the roots to trust, and either the expected
// failure text or the expected signer.
struct Case {
    const char* name;
    std::string file;
    std::optional<std::string> roots;  // SSL_CERT_FILE, fixture name
    std::string failure;               // empty when the signature must verify
    std::string signer = kPublisher;   // who it verifies as
    // Rows for certificates made for server authentication, or with no usage at all, set this to
    // false while still expecting the signature to verify.
    bool signs_code = true;
};

TEST_F(Signature, VerificationTable) {
    // Flips the lowest bit of the byte a third of the way into the file. The table expects this to
    // break the file's digest.
    const fs::path tampered_code = variant("signed.exe", "code.exe", [](std::string& b) {
        b[b.size() / 3] = static_cast<char>(b[b.size() / 3] ^ 0x01);
    });
    const fs::path tampered_stub = variant("signed.exe", "stub.exe", [](std::string& b) {
        b[0x50] = static_cast<char>(b[0x50] ^ 0x20);  // inside the DOS stub's message
    });
    // Flips a bit 200 bytes from the end. The table accepts any message containing "the" for this
    // file.
    const fs::path tampered_signature = variant("signed.exe", "sig.exe", [](std::string& b) {
        b[b.size() - 200] = static_cast<char>(b[b.size() - 200] ^ 0x01);
    });
    // The added byte lies past the signature. The table expects a message saying the signature is
    // not where a signed file keeps it.
    const fs::path appended = variant("signed.exe", "tail.exe", [](std::string& b) { b += "!"; });
    const fs::path new_checksum = variant("signed.exe", "sum.exe", [](std::string& b) {
        // The checksum is outside the image digest, as on Windows.
        b[le32_at(b, 0x3C) + 24 + 64] ^= 0x5A;
    });
    // Cut to 300 bytes, which the table expects to fail as "PE headers missing".
    const fs::path truncated =
        variant("signed.exe", "short.exe", [](std::string& b) { b.resize(300); });
    // A text file with a program's extension, to show that the name alone is not enough.
    const fs::path text = scratch_.path() / "readme.exe";
    write_file(text, "not a program");
    const fs::path folder = scratch_.path() / "folder.exe";
    fs::create_directory(folder);
    // A FIFO with no writer would hold an open that waits for one.
    const fs::path fifo = scratch_.path() / "fifo.exe";
    // The table expects both this FIFO and the folder to be refused as "not a regular file". The
    // loop can finish only if nothing waits on the FIFO.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // Omitted trailing fields take the Case defaults: the publisher as signer and a code-signing
    // certificate. Rows with a non-empty failure never read them.
    const Case cases[] = {
        {"signed by the test root", fixture("signed.exe").string(), "root.pem", ""},
        {"checksum field changed", new_checksum.string(), "root.pem", ""},
        {"against the system bundle", fixture("signed.exe").string(), std::nullopt, "not trusted"},
        {"against another root", fixture("signed.exe").string(), "other-root.pem", "not trusted"},
        {"unsigned", fixture("unsigned.exe").string(), "root.pem", "the file is not signed"},
        {"one code byte changed", tampered_code.string(), "root.pem",
         "the file's digest does not match its signature"},
        {"one stub byte changed", tampered_stub.string(), "root.pem",
         "the file's digest does not match its signature"},
        {"one signature byte changed", tampered_signature.string(), "root.pem", "the"},
        {"byte appended", appended.string(), "root.pem", "not where a signed file keeps it"},
        {"untrusted signer", fixture("signed-untrusted.exe").string(), "root.pem", "not trusted"},
        // Sound signatures, whose signer the caller judges.
        {"another subject", fixture("signed-other.exe").string(), "root.pem", "", "Mallory Corp"},
        {"server certificate", fixture("signed-server-auth.exe").string(), "root.pem", "",
         kPublisher, false},
        {"no usage at all", fixture("signed-no-usage.exe").string(), "root.pem", "", kPublisher,
         false},
        {"SHA-1 image digest", fixture("signed-sha1.exe").string(), "root.pem",
         "unsupported digest algorithm"},
        {"truncated", truncated.string(), "root.pem", "PE headers missing"},
        {"not a program", text.string(), "root.pem", "PE headers missing"},
        {"a folder", folder.string(), "root.pem", "not a regular file"},
        {"a FIFO", fifo.string(), "root.pem", "not a regular file"},
        {"missing", (scratch_.path() / "none.exe").string(), "root.pem",
         "failed to open " + (scratch_.path() / "none.exe").string()},
    };
    // Each ScopedEnv restores its variable at the end of the iteration, so every row starts from
    // the same environment.
    for (const auto& c : cases) {
        // A row without roots unsets SSL_CERT_FILE, and the row then expects "not trusted" against
        // the system bundle.
        ScopedEnv roots("SSL_CERT_FILE",
                        c.roots ? std::optional(fixture(*c.roots).string()) : std::nullopt);
        // The system bundle must be what is used when SSL_CERT_FILE is unset.
        ScopedEnv dir("SSL_CERT_DIR", std::nullopt);
        const auto result = platform::verify_signature(c.file);
        if (c.failure.empty()) {
            ASSERT_TRUE(result) << c.name << ": " << result.error().message();
            EXPECT_EQ(result->name, c.signer) << c.name;
            EXPECT_EQ(result->signs_code, c.signs_code) << c.name;
        } else {
            // The failure text only has to appear somewhere in the message. For the missing file,
            // that text includes the full path.
            ASSERT_FALSE(result) << c.name;
            EXPECT_NE(result.error().message().find(c.failure), std::string::npos)
                << c.name << ": " << result.error().message();
        }
    }
}

// A roots file that cannot be loaded must make even the properly signed fixture fail, with a
// message naming the trusted roots.
TEST_F(Signature, UnloadableRootsRefuseEverything) {
    ScopedEnv roots("SSL_CERT_FILE", (scratch_.path() / "no-such-roots.pem").string());
    const auto result = platform::verify_signature(fixture("signed.exe"));
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message().find("failed to load trusted roots"), std::string::npos);
}

TEST_F(Signature, SignedInstallerIsStarted) {
    ScopedEnv roots("SSL_CERT_FILE", fixture("root.pem").string());
    // A plain copy of the signed fixture under an installer's name, in the scratch folder and
    // executable.
    const fs::path installer = variant("signed.exe", "Zembrix-Setup-0.5.0.exe");
    const auto result = updater::launch_installer(installer);
    // Linux cannot run a Windows program: getting as far as the system's refusal to execute
    // it shows that the signature was accepted and the start attempted.
    if (!result) {
        // The error must name the installer and have exactly one cause, the exec refusal with its
        // OS error number.
        EXPECT_EQ(result.error().message(), "failed to launch " + installer.string());
        EXPECT_EQ(result.error().causes(),
                  std::vector<std::string>{"Exec format error (os error 8)"});
    }
    // Whatever the outcome, the installer file must still exist after the launch attempt.
    EXPECT_TRUE(fs::exists(installer));
}

// Each refused candidate must leave no new child process, no marker file and unchanged bytes.
TEST_F(Signature, RefusedInstallersAreNeitherStartedNorRemoved) {
    ScopedEnv roots("SSL_CERT_FILE", fixture("root.pem").string());
    // A script the system could run, so that a start would show as the marker file.
    const fs::path marker = scratch_.path() / "started";
    const fs::path script = scratch_.path() / "Zembrix-Setup-script.exe";
    // A shell script that creates the marker file when run. If launch_installer ever started it,
    // the marker would exist.
    write_file(script, "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    ::chmod(script.c_str(), 0700);
    // The same one-bit change as the "one code byte changed" row, so its digest does not match.
    const fs::path tampered = variant(
        "signed.exe", "Zembrix-Setup-tampered.exe",
        [](std::string& b) { b[b.size() / 3] = static_cast<char>(b[b.size() / 3] ^ 0x01); });
    const std::string publisher = kPublisher;
    struct Refused {
        fs::path file;
        std::string signer;  // only a sound signature's signer is named, in the one line
    };
    // The first four candidates expect only the path in the message. The last three have sound
    // signatures, and their message adds the signer and why it is refused.
    const Refused candidates[] = {
        {script, ""},
        {variant("unsigned.exe", "Zembrix-Setup-unsigned.exe"), ""},
        {tampered, ""},
        {variant("signed-untrusted.exe", "Zembrix-Setup-untrusted.exe"), ""},
        {variant("signed-other.exe", "Zembrix-Setup-other.exe"),
         " (signed by \"Mallory Corp\", not by the publisher \"" + publisher + "\")"},
        {variant("signed-server-auth.exe", "Zembrix-Setup-server.exe"),
         " (the certificate of \"" + publisher +
             "\" that signed it is not meant for code signing)"},
        {variant("signed-no-usage.exe", "Zembrix-Setup-no-usage.exe"),
         " (the certificate of \"" + publisher +
             "\" that signed it is not meant for code signing)"},
    };
    // Snapshot of this process's children before any launch. It is compared with a second snapshot
    // at the end.
    const std::vector<pid_t> children = test::child_processes();
    for (const auto& [path, signer] : candidates) {
        // Contents read before the launch, to prove the refusal did not change or remove the file.
        const std::string before = read_file(path);
        const auto result = updater::launch_installer(path);
        ASSERT_FALSE(result) << path;
        EXPECT_EQ(result.error().message(),
                  "the installer's signature could not be verified: " + path.string() + signer);
        // A refusal carries no causes. The whole explanation is in the one message line.
        EXPECT_TRUE(result.error().causes().empty()) << path;
        EXPECT_EQ(read_file(path), before);
    }
    // A started program stays this process's child until reaped, however quickly it ran.
    EXPECT_EQ(test::child_processes(), children);
    EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace zembrix
