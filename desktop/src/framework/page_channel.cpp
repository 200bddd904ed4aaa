// Batches of page messages, one evaluation in the page at a time.
#include "framework/page_channel.hpp"

#include <utility>
#include <vector>

namespace zembrix::desktop::framework {

std::shared_ptr<PageChannel> PageChannel::create(std::shared_ptr<MainThreadQueue> queue,
                                                 Compose compose, Evaluate evaluate,
                                                 std::size_t batch_bytes) {
    return std::shared_ptr<PageChannel>(
        new PageChannel(std::move(queue), std::move(compose), std::move(evaluate), batch_bytes));
}

PageChannel::PageChannel(std::shared_ptr<MainThreadQueue> queue, Compose compose, Evaluate evaluate,
                         std::size_t batch_bytes)
    : queue_(std::move(queue)),
      compose_(std::move(compose)),
      evaluate_(std::move(evaluate)),
      batch_bytes_(batch_bytes) {}

// Only the send that finds the channel idle posts a flush; later ones just queue, and the running
// flush cycle picks them up.
void PageChannel::send(std::string message) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        waiting_.push_back(std::move(message));
        if (busy_) return;
        busy_ = true;
    }
    schedule_flush();
}

void PageChannel::close() {
    // The lock guard is declared after these deques, so it is released before they are destroyed
    // and the dropped strings are freed outside the lock.
    std::deque<std::string> dropped, unrun;
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(waiting_);
    unrun.swap(scripts_);
}

void PageChannel::schedule_flush() {
    queue_->post([self = shared_from_this()] { self->flush(); });
}

// Each call hands one script to the page, taking it from scripts_ or composing a new batch when
// that is empty; the evaluation's done callback posts the next flush, so the cycle runs until both
// deques are empty and busy_ clears.
void PageChannel::flush() {
    std::string script;
    {
        std::unique_lock lock(mutex_);
        if (scripts_.empty()) {
            if (waiting_.empty()) {
                busy_ = false;
                return;
            }
            std::vector<std::string> batch;
            std::size_t size = 0;
            // With batch_bytes_ 10 and waiting sizes 6, 3, 4, the batch takes 6 and 3 (9) and
            // leaves 4 for the next one; a first message of 20 still goes alone.
            while (!waiting_.empty() &&
                   (batch.empty() || size + waiting_.front().size() <= batch_bytes_)) {
                size += waiting_.front().size();
                batch.push_back(std::move(waiting_.front()));
                waiting_.pop_front();
            }
            // compose_ runs unlocked so senders are not held up; close may happen meanwhile, which
            // the check after relocking catches.
            lock.unlock();
            auto scripts = compose_(batch);
            lock.lock();
            if (closed_) {
                busy_ = false;
                return;
            }
            scripts_.assign(std::make_move_iterator(scripts.begin()),
                            std::make_move_iterator(scripts.end()));
            // A batch that composes to no scripts posts another flush to move on to the messages
            // still waiting.
            if (scripts_.empty()) {
                lock.unlock();
                schedule_flush();
                return;
            }
        }
        script = std::move(scripts_.front());
        scripts_.pop_front();
    }
    // What came meanwhile goes next, behind the main thread's other work.
    evaluate_(std::move(script), [self = shared_from_this()] { self->schedule_flush(); });
}

}  // namespace zembrix::desktop::framework
