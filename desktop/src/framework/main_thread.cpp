// Cross-thread dispatch onto the main context, keeping the order of posts.
#include "framework/main_thread.hpp"

#include <glib.h>

#include <utility>

namespace zembrix::desktop::framework {

std::shared_ptr<MainThreadQueue> MainThreadQueue::create() {
    return std::shared_ptr<MainThreadQueue>(new MainThreadQueue());
}

void MainThreadQueue::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        tasks_.push_back(std::move(task));
        if (scheduled_) return;
        scheduled_ = true;
    }
    // The source holds the queue alive until it has run.
    auto* keep = new std::shared_ptr<MainThreadQueue>(shared_from_this());
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT, &MainThreadQueue::drain, keep,
        [](gpointer data) { delete static_cast<std::shared_ptr<MainThreadQueue>*>(data); });
}

// One task at a time, so that a task posting another keeps it behind those already queued.
int MainThreadQueue::drain(void* data) {
    auto& self = **static_cast<std::shared_ptr<MainThreadQueue>*>(data);
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(self.mutex_);
            if (self.tasks_.empty()) {
                self.scheduled_ = false;
                return G_SOURCE_REMOVE;
            }
            task = std::move(self.tasks_.front());
            self.tasks_.pop_front();
        }
        task();
    }
}

void MainThreadQueue::close() {
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(tasks_);
}

}  // namespace zembrix::desktop::framework
