// Task steps hop between the async workers and the blocking pool through queues, so no thread
// ever waits for another task's step.
#include "framework/runtime.hpp"

#include <exception>
#include <new>
#include <system_error>

#include "core/error.hpp"
#include "framework/debug_text.hpp"

namespace zembrix::desktop::framework {

// One shared task moves through the queues: an async worker runs start in the Start stage, a
// blocking thread runs the work and switches to Finish, then an async worker runs finish and
// answers the reply.
struct AsyncRuntime::Task {
    enum class Stage { Start, Finish };

    std::uint64_t id = 0;
    TaskStart start;
    TaskFinish finish;  // may be empty
    BlockingWork work;
    Stage stage = Stage::Start;
    std::expected<Json, std::string> outcome;  // the work's result, for the finish stage
};

namespace {

// The message of the exception being handled, when it carries one.
std::optional<std::string> current_panic_message() {
    // Rethrows the exception in flight, so this must only be called inside a catch handler.
    try {
        throw;
    } catch (const std::exception& error) {
        return std::string(error.what());
    } catch (const std::string& text) {
        return text;
    } catch (const char* text) {
        // A null C string is treated as no message.
        if (text) return std::string(text);
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

// What a task's reply says when one of its steps threw: an allocation failure is the usual
// "out of memory", anything else a panic.
std::string thrown_text(std::uint64_t id) {
    // Like current_panic_message, this rethrows, so it is only called from the catch blocks of
    // run_step and run_work.
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return out_of_memory().message();
    } catch (...) {
        return panicked_text(id, current_panic_message());
    }
}

}  // namespace

std::string panicked_text(std::uint64_t id, const std::optional<std::string>& message) {
    // For id 7 and message "boom" the text is "task 7 panicked with message " followed by the
    // debug-quoted message; with no message it stays "task 7 panicked".
    std::string text = "task " + std::to_string(id) + " panicked";
    if (message) text += " with message " + debug_quoted(*message);
    return text;
}

std::string cancelled_text(std::uint64_t id) {
    return "task " + std::to_string(id) + " was cancelled";
}

AsyncRuntime::AsyncRuntime() : AsyncRuntime(Options{}) {}

AsyncRuntime::AsyncRuntime(Options options) : options_(options) {
    // Zero counts are raised to one, since with no async worker no step would run and with a
    // blocking limit of zero post_blocking would never start a thread.
    if (options_.async_workers == 0) options_.async_workers = 1;
    if (options_.max_blocking_threads == 0) options_.max_blocking_threads = 1;
    // Only thread creation failures are caught here, and they end the program through fatal.
    try {
        for (std::size_t i = 0; i < options_.async_workers; ++i)
            async_threads_.emplace_back([this] { async_worker_loop(); });
    } catch (const std::system_error&) {
        fatal("failed to spawn thread");
    }
}

AsyncRuntime::~AsyncRuntime() {
    shutdown();
}

void AsyncRuntime::spawn_task(std::shared_ptr<Reply> reply, TaskStart start) {
    spawn_task_then(std::move(reply), std::move(start), TaskFinish{});
}

void AsyncRuntime::spawn_task_then(std::shared_ptr<Reply> reply, TaskStart start,
                                   TaskFinish finish) {
    auto task = std::make_shared<Task>();
    task->start = std::move(start);
    task->finish = std::move(finish);
    {
        std::lock_guard lock(mutex_);
        // Ids are taken even when stopping, so a task rejected at once still gets its number in
        // the cancellation text.
        task->id = next_id_++;
        if (!stopping_) {
            // The reply lives in unanswered_ until complete or shutdown removes it, and whichever
            // removes it answers it, so each reply is answered once.
            unanswered_.emplace(task->id, reply);
            async_queue_.push_back(std::move(task));
            async_ready_.notify_one();
            return;
        }
    }
    reply->reject(cancelled_text(task->id));
}

void AsyncRuntime::shutdown() {
    std::unordered_map<std::uint64_t, std::shared_ptr<Reply>> dropped;
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && async_threads_.empty() && blocking_threads_.empty()) return;
        stopping_ = true;
        // Replies are rejected outside the lock; work still running on a blocking thread returns
        // later, but post_async drops its task and complete would find no entry.
        dropped.swap(unanswered_);
        async_queue_.clear();
        blocking_queue_.clear();
    }
    async_ready_.notify_all();
    blocking_ready_.notify_all();
    for (auto& [id, reply] : dropped) reply->reject(cancelled_text(id));
    // The thread lists are only grown under the lock while not stopping, so they are stable now.
    for (auto& thread : async_threads_)
        if (thread.joinable()) thread.join();
    for (auto& thread : blocking_threads_)
        if (thread.joinable()) thread.join();
    std::lock_guard lock(mutex_);
    async_threads_.clear();
    blocking_threads_.clear();
}

void AsyncRuntime::async_worker_loop() {
    for (;;) {
        TaskPtr task;
        {
            std::unique_lock lock(mutex_);
            async_ready_.wait(lock, [this] { return stopping_ || !async_queue_.empty(); });
            // Stopping wins over a non-empty queue: queued steps are abandoned, their replies
            // already rejected by shutdown.
            if (stopping_) return;
            task = std::move(async_queue_.front());
            async_queue_.pop_front();
        }
        run_step(task);
    }
}

void AsyncRuntime::blocking_thread_loop() {
    for (;;) {
        TaskPtr task;
        {
            std::unique_lock lock(mutex_);
            // idle_blocking_ counts threads parked here; post_blocking compares it with the queue
            // length to decide whether to start another thread.
            ++idle_blocking_;
            blocking_ready_.wait(lock, [this] { return stopping_ || !blocking_queue_.empty(); });
            --idle_blocking_;
            if (stopping_) return;
            task = std::move(blocking_queue_.front());
            blocking_queue_.pop_front();
        }
        run_work(task);
    }
}

void AsyncRuntime::run_step(const TaskPtr& task) {
    if (task->stage == Task::Stage::Start) {
        std::expected<BlockingWork, std::string> work;
        {
            // The start step, and what it holds, is gone before any reply is sent.
            const TaskStart start = std::move(task->start);
            task->start = nullptr;
            try {
                work = start();
            } catch (...) {
                work = std::unexpected(thrown_text(task->id));
            }
        }
        if (!work) {
            complete(task, std::unexpected(std::move(work.error())));
            return;
        }
        task->work = std::move(*work);
        post_blocking(task);
        return;
    }
    std::expected<Json, std::string> outcome = std::move(task->outcome);
    // finish runs only on a successful outcome; an error skips straight to the reply.
    if (outcome && task->finish) {
        try {
            outcome = task->finish(std::move(*outcome));
        } catch (...) {
            outcome = std::unexpected(thrown_text(task->id));
        }
    }
    complete(task, std::move(outcome));
}

void AsyncRuntime::run_work(const TaskPtr& task) {
    try {
        // An empty work function yields a null JSON result.
        task->outcome = task->work ? task->work() : Json();
    } catch (...) {
        task->outcome = std::unexpected(thrown_text(task->id));
        // The outcome is already an error, so finish would not run; clearing it releases its
        // captures now rather than later.
        task->finish = nullptr;
    }
    task->work = nullptr;
    task->stage = Task::Stage::Finish;
    post_async(task);
}

void AsyncRuntime::post_async(TaskPtr task) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    async_queue_.push_back(std::move(task));
    async_ready_.notify_one();
}

void AsyncRuntime::post_blocking(TaskPtr task) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    blocking_queue_.push_back(std::move(task));
    // Example: with 3 queued tasks, 1 idle thread and 2 threads below the limit, a new thread is
    // started, because the queue is longer than the idle count.
    if (blocking_queue_.size() > idle_blocking_ &&
        blocking_threads_.size() < options_.max_blocking_threads) {
        try {
            blocking_threads_.emplace_back([this] { blocking_thread_loop(); });
        } catch (const std::system_error&) {
            // Queued work still runs on the threads that exist.
            if (blocking_threads_.empty()) fatal("failed to spawn thread");
        }
    }
    blocking_ready_.notify_one();
}

void AsyncRuntime::complete(const TaskPtr& task, std::expected<Json, std::string> outcome) {
    std::shared_ptr<Reply> reply;
    {
        std::lock_guard lock(mutex_);
        const auto found = unanswered_.find(task->id);
        // Missing when shutdown already rejected the task as cancelled; the result is then
        // dropped.
        if (found == unanswered_.end()) return;
        reply = std::move(found->second);
        unanswered_.erase(found);
    }
    if (outcome)
        reply->resolve(std::move(*outcome));
    else
        reply->reject(std::move(outcome.error()));
}

}  // namespace zembrix::desktop::framework
