// Test helpers: child processes are started with posix_spawnp and always reaped.
#include "support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "patience.hpp"

// The current environment, handed unchanged to every spawned child.
extern char** environ;

namespace zembrix::test {
namespace {

// Builds a null-terminated argv whose pointers point into `args`. The result is valid only while
// `args` lives unchanged. The const_cast fits the char* array that posix_spawn takes.
std::vector<char*> argv_of(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Waits up to `limit` for the child, then kills it; returns its wait status.
int reap(pid_t pid, std::chrono::milliseconds limit) {
    // The deadline is measured on the steady clock, so changes to the wall clock cannot stretch or
    // cut the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs. The loop checks every 10 ms.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        // Past the deadline, the child is killed and then waited for with a blocking call, so it
        // does not stay behind unreaped. The -1 tells callers it did not end in time.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
}

}  // namespace

// Opens with trunc, so any earlier content is replaced. The parent folder must already exist, and
// write errors are not reported.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Lists numeric entries of /proc. In each stat file, after the command name, come the process
// state and then the parent pid, which is compared with this process's pid.
std::vector<pid_t> child_processes() {
    std::vector<pid_t> children;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Skips entries that are not pure digits, such as "self".
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // The command name in parentheses may hold spaces and parentheses itself.
        const std::string stat = read_file(entry.path() / "stat");
        const std::size_t end = stat.rfind(')');
        // A process that ended between listing and reading leaves no readable stat and is skipped.
        if (end == std::string::npos) continue;
        std::istringstream fields(stat.substr(end + 1));
        std::string state;
        pid_t parent = 0;
        if (fields >> state >> parent && parent == ::getpid()) children.push_back(std::stoi(name));
    }
    // Sorted, so two snapshots of the same children compare equal with ==.
    std::sort(children.begin(), children.end());
    return children;
}

int run_command(const std::vector<std::string>& args, const std::filesystem::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With a log, the child's standard output is opened for appending, and standard error is made
    // a copy of it, so both streams go to the log in order.
    if (!log.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    auto argv = argv_of(args);
    pid_t pid = 0;
    // posix_spawnp looks argv[0] up on PATH, which run_command's callers rely on for bash and
    // openssl.
    const int code = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A spawn failure returns -1 at once. There is no child to reap.
    if (code != 0) return -1;
    const int status = reap(pid, zembrix::testing::kPatience);
    // A child killed by a signal, or by reap's deadline, also gives -1. Only a normal exit returns
    // its status.
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ServerCertificate make_server_certificate(const std::filesystem::path& dir) {
    ServerCertificate made{dir / "server.pem", dir / "server.key"};
    const int status =
        run_command({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                     made.key.string(), "-out", made.cert.string(), "-days", "2", "-subj",
                     "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                    dir / "openssl.log");
    // Any nonzero openssl status throws. The tool's output is left in openssl.log in `dir`.
    if (status != 0) throw std::runtime_error("openssl could not make a certificate");
    return made;
}

// Keeps only unreserved characters. For example, "a/b:c" becomes "a%2Fb%3Ac", so a whole URL can
// travel as one path segment.
std::string url_segment(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // The byte is passed to isalnum as unsigned char, because a negative char value there is
        // undefined.
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            // The high nibble comes first, then the low one. A space, 0x20, becomes "%20".
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

// Binds to loopback with port 0 from the zeroed address, so the system picks a free port.
// getsockname then reads back the port it chose.
SilentListener::SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    // The port comes back in network byte order and is converted for port().
    port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
}

TestServer::TestServer(const std::filesystem::path& root, std::optional<Tls> tls)
    : log_(root / ".requests.log"), scheme_(tls ? "https" : "http") {
    // A proxy configured on the machine must not stand between the tests and their server.
    ::setenv("no_proxy", "127.0.0.1", 1);
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    // in_pipe becomes the server's standard input, and out_pipe carries its first line, the port.
    // O_CLOEXEC keeps the parent's ends out of the child, while dup2 onto 0 and 1 gives the child
    // copies without that flag.
    int in_pipe[2];
    int out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // Empties the request log, so requests() shows only this server's requests.
    write_file(log_, "");
    std::vector<std::string> args = {"/usr/bin/python3",
                                     ZEMBRIX_SOURCE_DIR "/tests/updater/test_server.py",
                                     "--root",
                                     root.string(),
                                     "--log",
                                     log_.string(),
                                     "--lifetime",
                                     std::to_string(2 * zembrix::testing::kPatience.count())};
    if (tls) {
        args.insert(args.end(), {"--tls", tls->cert.string(), tls->key.string()});
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    auto argv = argv_of(args);
    const int code =
        posix_spawn(&pid_, "/usr/bin/python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    // The write end of the server's stdin is kept open for the server's lifetime. The destructor
    // closes it before reaping.
    stdin_fd_ = in_pipe[1];
    if (code != 0) {
        ::close(out_pipe[0]);
        throw std::runtime_error("could not start python3");
    }
    std::string line;
    pollfd pfd{out_pipe[0], POLLIN, 0};
    const int patience_ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(zembrix::testing::kPatience).count());
    // Reads until a newline arrives, poll reports no data within the patience, or the pipe ends.
    while (line.find('\n') == std::string::npos && ::poll(&pfd, 1, patience_ms) > 0) {
        char buffer[64];
        const ssize_t n = ::read(out_pipe[0], buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out_pipe[0]);
    // atoi takes the leading digits, so "40123\n" gives 40123. Empty or non-numeric output gives
    // 0, which throws below.
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) throw std::runtime_error("test server did not report its port");
}

// Closes the server's stdin first, then waits up to ten seconds before killing it.
TestServer::~TestServer() {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    if (pid_ > 0) reap(pid_, std::chrono::seconds(10));
}

std::string TestServer::url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
}

// Rereads the log file on each call, so it reflects every request logged so far.
std::vector<std::string> TestServer::requests() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(log_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace zembrix::test
