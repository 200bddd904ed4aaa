// The one road from any thread onto the GTK main thread: a first-in first-out queue drained
// on the default main context.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace zembrix::desktop::framework {

class MainThreadQueue : public std::enable_shared_from_this<MainThreadQueue> {
  public:
    static std::shared_ptr<MainThreadQueue> create();

    // Runs `task` on the main thread after every task posted before it. Callable from any
    // thread; called on the main thread outside a task, it may run at once. Dropped after
    // close().
    void post(std::function<void()> task);

    // Drops every pending task and every later post. Main thread only.
    void close();

  private:
    MainThreadQueue() = default;
    static int drain(void* self);

    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool scheduled_ = false;
    bool closed_ = false;
};

}  // namespace zembrix::desktop::framework
