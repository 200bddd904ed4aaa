// Batches of page scripts, one evaluation in the page at a time.
#include "framework/page_channel.hpp"

#include <utility>

namespace zembrix::desktop::framework {

std::shared_ptr<PageChannel> PageChannel::create(std::shared_ptr<MainThreadQueue> queue,
                                                 Evaluate evaluate, std::size_t batch_bytes) {
    return std::shared_ptr<PageChannel>(
        new PageChannel(std::move(queue), std::move(evaluate), batch_bytes));
}

PageChannel::PageChannel(std::shared_ptr<MainThreadQueue> queue, Evaluate evaluate,
                         std::size_t batch_bytes)
    : queue_(std::move(queue)), evaluate_(std::move(evaluate)), batch_bytes_(batch_bytes) {}

void PageChannel::send(std::string script) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        waiting_.push_back(std::move(script));
        if (busy_) return;
        busy_ = true;
    }
    schedule_flush();
}

void PageChannel::close() {
    std::deque<std::string> dropped;
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(waiting_);
}

void PageChannel::schedule_flush() {
    queue_->post([self = shared_from_this()] { self->flush(); });
}

void PageChannel::flush() {
    std::string batch;
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
            busy_ = false;
            return;
        }
        // Whole scripts only, so that every statement reaches the page intact.
        std::size_t size = 0, count = 0;
        for (const std::string& script : waiting_) {
            if (count > 0 && size + script.size() > batch_bytes_) break;
            size += script.size();
            ++count;
        }
        batch.reserve(size);
        for (; count > 0; --count) {
            batch += waiting_.front();
            waiting_.pop_front();
        }
    }
    // What came meanwhile goes next, behind the main thread's other work.
    evaluate_(std::move(batch), [self = shared_from_this()] { self->schedule_flush(); });
}

}  // namespace zembrix::desktop::framework
