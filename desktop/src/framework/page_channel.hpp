// The road of replies and events to the page: messages sent from any thread reach the page in
// the order they were sent, many to one evaluation.
//
// Every message waiting when the main thread gets to them goes to the page in one batch (up to a
// size bound), whose scripts the page runs one at a time, and the next evaluation starts only
// once the page has run the last one: while the page is busy, what comes meanwhile gathers
// into the next batch instead of queueing one evaluation each in front of the page's own work.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "framework/main_thread.hpp"

namespace zembrix::desktop::framework {

class PageChannel : public std::enable_shared_from_this<PageChannel> {
  public:
    // The scripts that deliver these messages, in this order, to run one after the other.
    using Compose = std::function<std::vector<std::string>(std::span<const std::string> messages)>;
    // Runs `script` in the page and calls `done` on the main thread once the page has run it,
    // or once it cannot (the page is gone); called on the main thread.
    using Evaluate = std::function<void(std::string script, std::function<void()> done)>;

    // A batch grows past this size only by a single message larger than it.
    static constexpr std::size_t kDefaultBatchBytes = 512 << 10;

    static std::shared_ptr<PageChannel> create(std::shared_ptr<MainThreadQueue> queue,
                                               Compose compose, Evaluate evaluate,
                                               std::size_t batch_bytes = kDefaultBatchBytes);

    // Queues `message` behind every message sent before it. Callable from any thread. Dropped
    // after close().
    void send(std::string message);

    // Drops every waiting message and every later send: the page is gone. Any thread.
    void close();

  private:
    PageChannel(std::shared_ptr<MainThreadQueue> queue, Compose compose, Evaluate evaluate,
                std::size_t batch_bytes);
    void schedule_flush();
    void flush();

    std::shared_ptr<MainThreadQueue> queue_;
    Compose compose_;
    Evaluate evaluate_;
    std::size_t batch_bytes_;

    std::mutex mutex_;
    std::deque<std::string> waiting_;
    // The scripts of the batch under way that the page has yet to run.
    std::deque<std::string> scripts_;
    bool closed_ = false;
    // A flush is posted or an evaluation is in the page: sends only queue.
    bool busy_ = false;
};

}  // namespace zembrix::desktop::framework
