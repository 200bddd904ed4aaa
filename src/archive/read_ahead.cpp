// Pack's read-ahead: workers take runs of files in walk order into slots of their own; the
// packing thread waits for each run in turn, or reads it itself when no worker got to it.
#include "archive/read_ahead.hpp"

#include <algorithm>
#include <new>

#include "core/threads.hpp"

namespace zembrix::archive {

ReadAhead::ReadAhead(const Collection& walked)
    : walked_(walked), batches_((walked.files.size() + kBatch - 1) / kBatch) {
    const std::size_t threads = helper_count(batches_, kMaxThreads);
    slots_.resize(threads * kSlotsPerThread);
    for (Slot& slot : slots_) {
        slot.room = std::make_unique_for_overwrite<std::byte[]>(kBatch * kRoomPerFile);
        slot.outcomes.resize(kBatch);
    }
    // Threads that cannot start leave their batches to the packing thread.
    workers_ = start_helpers(threads, [this] { work(); });
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

ReadAhead::Outcome* ReadAhead::take(std::size_t i) {
    const std::size_t batch = i / kBatch;
    // Within a run already waited for, no worker touches its slot.
    if (batch == ready_) return outcome_of(i);
    std::unique_lock lock(mutex_);
    if (batch != taken_) {
        taken_ = batch;
        changed_.notify_all();
    }
    if (batch == here_) return nullptr;
    Slot& slot = slots_[batch % slots_.size()];
    changed_.wait(lock, [&] { return next_ == batch || (slot.batch == batch && slot.ready); });
    if (slot.batch != batch || !slot.ready) {
        // No worker got to it yet: reading it here is sooner than waiting.
        ++next_;
        here_ = batch;
        return nullptr;
    }
    ready_ = batch;
    return outcome_of(i);
}

ReadAhead::Outcome* ReadAhead::outcome_of(std::size_t i) {
    std::optional<Outcome>& outcome = slots_[(i / kBatch) % slots_.size()].outcomes[i % kBatch];
    return outcome ? &*outcome : nullptr;
}

void ReadAhead::work() {
    FolderChain folders(walked_.input, walked_.folders);
    for (;;) {
        std::size_t batch = 0;
        Slot* slot = nullptr;
        {
            std::unique_lock lock(mutex_);
            // A slot is free again once the packing thread has moved past its run.
            changed_.wait(lock, [&] {
                return stopping_ || next_ == batches_ || next_ < taken_ + slots_.size();
            });
            if (stopping_ || next_ == batches_) return;
            batch = next_++;
            slot = &slots_[batch % slots_.size()];
            slot->batch = batch;
            slot->ready = false;
        }
        read_batch(batch, *slot, folders);
        {
            std::lock_guard lock(mutex_);
            slot->ready = true;
        }
        changed_.notify_all();
    }
}

void ReadAhead::read_batch(std::size_t batch, Slot& slot, FolderChain& folders) {
    using platform::ReadFailure;
    std::fill(slot.outcomes.begin(), slot.outcomes.end(), std::nullopt);
    const std::size_t first = batch * kBatch;
    const std::size_t end = std::min(first + kBatch, walked_.files.size());
    std::byte* room = slot.room.get();
    std::size_t left_open = 0;
    for (std::size_t i = first; i < end && !stopping_ && left_open < kOpenPerSlot; ++i) {
        std::optional<Outcome>& outcome = slot.outcomes[i - first];
        try {
            const WalkedFile& file = walked_.files[i];
            auto folder = folder_of(file, folders);
            if (!folder) {
                outcome.emplace(std::unexpected(folder.error()));
                continue;
            }
            auto opened = (*folder)->open_file(walked_.name_of(file));
            if (!opened) {
                outcome.emplace(std::unexpected(opened.error()));
                continue;
            }
            auto read = opened->read_within(std::span(room, kRoomPerFile));
            if (!read) {
                outcome.emplace(std::unexpected(read.error()));
            } else if (*read) {
                outcome.emplace(**read, room);
                room += (*read)->size;
            } else {
                outcome.emplace(platform::FileRead{}, nullptr, std::move(*opened));
                ++left_open;
            }
        } catch (const std::bad_alloc&) {
            // As the packing thread's own allocation failing there.
            outcome.emplace(std::unexpected(ReadFailure{ReadFailure::Step::Memory, ENOMEM}));
            return;
        }
    }
}

}  // namespace zembrix::archive
