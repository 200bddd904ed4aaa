// The asynchronous runtime of command tasks: a few async workers that run the tasks' first
// and last steps, and a blocking pool, grown on demand, that runs their work.
//
// Threads: spawn_task may be called from any thread; shutdown and the destructor from any
// thread except the runtime's own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "framework/command.hpp"

namespace zembrix::desktop::framework {

// "task <id> panicked with message <debug-quoted message>", or "task <id> panicked".
std::string panicked_text(std::uint64_t id, const std::optional<std::string>& message);
// "task <id> was cancelled".
std::string cancelled_text(std::uint64_t id);

class AsyncRuntime final : public Runtime {
  public:
    struct Options {
        std::size_t async_workers = 2;
        std::size_t max_blocking_threads = 512;
    };

    AsyncRuntime();
    // Starts the async workers; the program stops with "failed to spawn thread" when it cannot.
    explicit AsyncRuntime(Options options);
    ~AsyncRuntime() override;
    AsyncRuntime(const AsyncRuntime&) = delete;
    AsyncRuntime& operator=(const AsyncRuntime&) = delete;

    // Tasks are numbered from 1 in the order they are spawned. After shutdown a task is
    // rejected as cancelled at once.
    void spawn_task(std::shared_ptr<Reply> reply, TaskStart start) override;
    void spawn_task_then(std::shared_ptr<Reply> reply, TaskStart start, TaskFinish finish) override;

    // Rejects every unanswered task as cancelled, lets running work return (its result is
    // dropped), drops queued steps and joins every thread. Idempotent.
    void shutdown();

  private:
    struct Task;
    using TaskPtr = std::shared_ptr<Task>;

    void async_worker_loop();
    void blocking_thread_loop();
    void run_step(const TaskPtr& task);
    void run_work(const TaskPtr& task);
    void post_async(TaskPtr task);
    void post_blocking(TaskPtr task);
    // Sends the task's reply unless it was already answered (by cancellation).
    void complete(const TaskPtr& task, std::expected<Json, std::string> outcome);

    Options options_;
    std::mutex mutex_;
    std::condition_variable async_ready_;
    std::condition_variable blocking_ready_;
    bool stopping_ = false;
    std::uint64_t next_id_ = 1;
    std::deque<TaskPtr> async_queue_;
    std::deque<TaskPtr> blocking_queue_;
    std::size_t idle_blocking_ = 0;
    std::unordered_map<std::uint64_t, std::shared_ptr<Reply>> unanswered_;
    std::vector<std::thread> async_threads_;
    std::vector<std::thread> blocking_threads_;
};

}  // namespace zembrix::desktop::framework
