// A small HTTP/1.1 server on 127.0.0.1 for the update tests: fixed answers per path, one
// connection at a time, closed after each answer; answers can be held back to keep a client
// waiting.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zembrix::testing {

// Accepts and answers connections on one background thread while the test thread calls set(),
// hold(), release() and requests(), so answers_, held_ and requests_ are only touched under
// mutex_.
class LocalHttpServer {
  public:
    struct Answer {
        int status = 200;
        std::string body;
        bool announce_length = true;  // Content-Length, or a chunked body without it
    };

    LocalHttpServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel choose a free port, which getsockname() then reads back so that
        // url() can name it.
        address.sin_port = 0;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0) {
            // On failure port_ stays 0 and no thread starts, so the destructor finds nothing to
            // join.
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
            return;
        }
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    ~LocalHttpServer() {
        {
            std::lock_guard lock(mutex_);
            // stop_ is set under the lock, so a handler waiting for a held answer wakes and
            // finishes before the join.
            stop_ = true;
        }
        released_.notify_all();
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }

    // A later set() for the same path replaces the earlier answer; a path with no answer gets 404
    // "not found".
    void set(const std::string& path, Answer answer) {
        std::lock_guard lock(mutex_);
        answers_[path] = std::move(answer);
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // While held, a request is read but not answered until release().
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }

    // The paths asked for so far, in order.
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    void serve() {
        while (!stop_) {
            pollfd waiting{listener_, POLLIN, 0};
            // The 50 ms limit lets the loop see stop_ soon after the destructor sets it, instead
            // of blocking in accept().
            if (::poll(&waiting, 1, 50) <= 0) continue;
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            handle(client);
            ::close(client);
        }
    }

    void handle(int client) {
        std::string request;
        char buffer[4096];
        // Reads only up to the end of the headers; a request body is not read, and a client that
        // closes sooner is neither recorded nor answered.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        const std::size_t first_space = request.find(' ');
        const std::size_t second_space = request.find(' ', first_space + 1);
        // The target between the first two spaces: "GET /a?b HTTP/1.1" gives "/a?b", query
        // included.
        const std::string path = request.substr(first_space + 1, second_space - first_space - 1);
        Answer answer{404, "not found", true};
        {
            std::unique_lock lock(mutex_);
            requests_.push_back(path);
            // The path is recorded before the wait, so a test can see a held request arrive; the
            // answer is looked up after it, so a set() made during the hold is used.
            released_.wait(lock, [this] { return !held_ || stop_; });
            if (const auto found = answers_.find(path); found != answers_.end())
                answer = found->second;
        }
        std::string response =
            "HTTP/1.1 " + std::to_string(answer.status) + " Status\r\nConnection: close\r\n";
        if (answer.announce_length) {
            response +=
                "Content-Length: " + std::to_string(answer.body.size()) + "\r\n\r\n" + answer.body;
        } else {
            response += "Transfer-Encoding: chunked\r\n\r\n";
            // Several chunks, so the reader sees the body arrive in parts.
            for (std::size_t at = 0; at < answer.body.size(); at += 1000) {
                const std::string part = answer.body.substr(at, 1000);
                char size[32];
                std::snprintf(size, sizeof size, "%zx\r\n", part.size());
                response += size + part + "\r\n";
            }
            response += "0\r\n\r\n";
        }
        for (std::size_t sent = 0; sent < response.size();) {
            const ssize_t put =
                ::send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
            if (put <= 0) return;
            sent += static_cast<std::size_t>(put);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    // Atomic because serve() reads it without taking the lock.
    std::atomic<bool> stop_ = false;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    std::map<std::string, Answer> answers_;
    std::vector<std::string> requests_;
};

}  // namespace zembrix::testing
