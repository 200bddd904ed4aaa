// Shared pieces of the updater tests: environment overrides, scratch folders, child
// processes, and the local test server.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace zembrix::test {

using zembrix::testing::ScopedEnv;

// A fresh folder removed with its content at the end of the scope.
using ScratchDir = zembrix::testing::TempDir;

using zembrix::testing::read_file;
// Unlike testing::write_file, makes no folder and leaves the file the time of its writing.
void write_file(const std::filesystem::path& path, const std::string& bytes);

// The processes this process has started and not yet reaped: running, or ended and waiting
// to be reaped, so a program that was started shows here however quickly it ran.
std::vector<pid_t> child_processes();

// Runs a program found on PATH with `args`, waits for it, and returns its exit status
// (-1 when it could not start or did not exit normally). Output goes to `log` when given.
int run_command(const std::vector<std::string>& args, const std::filesystem::path& log = {});

// A self-signed certificate and key for a TLS server on 127.0.0.1, made in `dir`.
struct ServerCertificate {
    std::filesystem::path cert;
    std::filesystem::path key;
};
ServerCertificate make_server_certificate(const std::filesystem::path& dir);

// `text` with every byte but ASCII letters, digits and "-._~" percent-encoded, to stand as one
// segment of a request path.
std::string url_segment(std::string_view text);

// A TCP port on 127.0.0.1 that takes connections into its backlog and never accepts them: the
// handshake of TCP is made by the system, and nothing ever answers after it.
class SilentListener {
  public:
    SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    ~SilentListener();
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// test_server.py on 127.0.0.1, serving the files of `root` and its misbehaviours (redirects,
// silent and stalled answers held until it stops, an endless body); stops when dropped.
class TestServer {
  public:
    struct Tls {
        std::filesystem::path cert;
        std::filesystem::path key;
    };
    explicit TestServer(const std::filesystem::path& root, std::optional<Tls> tls = std::nullopt);
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;
    ~TestServer();

    // "<scheme>://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path) const;
    // The request paths the server has seen, in order.
    std::vector<std::string> requests() const;

  private:
    std::filesystem::path log_;
    std::string scheme_;
    int port_ = 0;
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
};

}  // namespace zembrix::test
