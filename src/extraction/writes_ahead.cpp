// Unpack's writes ahead: the caller hands entries out a window ahead, workers take runs of
// them in order, and the caller takes each outcome in turn, writing an entry itself when no
// worker has begun it.
#include "extraction/writes_ahead.hpp"

#include <algorithm>
#include <new>

#include "core/threads.hpp"
#include "extraction/unpack.hpp"

namespace zembrix::extraction {
namespace fs = std::filesystem;
namespace {

// FNV-1a over the names, each followed by "/", letters folded to lower case: on a file system
// that ignores case two paths that differ only in it are one, and a false match only makes
// an entry wait.
std::vector<std::uint64_t> path_keys(const std::vector<std::string_view>& names) {
    std::vector<std::uint64_t> keys;
    keys.reserve(names.size());
    std::uint64_t hash = 14695981039346656037ull;
    const auto add = [&](unsigned char c) {
        hash ^= c;
        hash *= 1099511628211ull;
    };
    for (const std::string_view name : names) {
        for (const char c : name)
            add(static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
        add('/');
        keys.push_back(hash);
    }
    return keys;
}

// The key of the folder an entry's file goes into (0 for the destination itself, or for a
// path that is refused).
std::uint64_t folder_key(const std::vector<std::uint64_t>& keys) {
    return keys.size() < 2 ? 0 : keys[keys.size() - 2];
}

}  // namespace

WritesAhead::WritesAhead(std::span<const archive::PackedEntry> entries, const fs::path& destination,
                         const platform::Directory& destination_dir)
    : entries_(entries),
      destination_(destination),
      destination_dir_(destination_dir),
      slots_(std::min(entries.size(), kWindow)) {
    hand_out(slots_.size());
    const std::size_t runs = (entries.size() + kRunEntries - 1) / kRunEntries;
    // Threads that cannot start leave their entries to the caller.
    workers_ = start_helpers(helper_count(runs, kMaxThreads), [this] { work(); });
}

WritesAhead::~WritesAhead() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void WritesAhead::prepare(Slot& s, std::size_t i) const {
    s.entry = i;
    s.names = detail::entry_names(entries_[i].metadata.relative_path);
    s.keys = s.names ? path_keys(*s.names) : std::vector<std::uint64_t>{};
    s.outcome = fs::path();
    s.effects = EntryEffects{};
}

bool WritesAhead::must_wait(const Slot& s) const {
    if (s.keys.empty()) return false;
    const std::uint64_t target = s.keys.back();
    if (pending_targets_.contains(target) || pending_folders_.contains(target)) return true;
    return std::any_of(s.keys.begin(), s.keys.end() - 1,
                       [&](std::uint64_t folder) { return pending_targets_.contains(folder); });
}

void WritesAhead::count_pending(const Slot& s, int change) {
    const auto count = [change](std::unordered_map<std::uint64_t, std::uint32_t>& keys,
                                std::uint64_t key) {
        if (change > 0) {
            ++keys[key];
        } else if (const auto at = keys.find(key); at != keys.end() && --at->second == 0) {
            keys.erase(at);
        }
    };
    if (s.keys.empty()) return;
    count(pending_targets_, s.keys.back());
    for (auto key = s.keys.begin(); key != s.keys.end() - 1; ++key) count(pending_folders_, *key);
}

void WritesAhead::hand_out(std::size_t end) {
    end = std::min(end, entries_.size());
    const std::size_t before = handed_out_;
    while (handed_out_ < end && !closed_) {
        // The slot is free: the entry a window before this one has been taken.
        Slot& s = slot(handed_out_);
        if (prepared_ != handed_out_) {
            prepare(s, handed_out_);
            prepared_ = handed_out_;
        }
        if (must_wait(s)) break;
        count_pending(s, +1);
        s.state = State::Handed;
        // An entry whose path is refused fails, after its digest is looked at.
        if (!s.names) closed_ = true;
        ++handed_out_;
    }
    if (handed_out_ == before) return;
    {
        std::lock_guard lock(mutex_);
        handed_ = handed_out_;
    }
    work_.notify_all();
}

void WritesAhead::write(Slot& s, OpenFolders& open) {
    s.outcome = catch_out_of_memory([&] {
        return write_entry(destination_dir_, destination_, entries_[s.entry], s.names, open,
                           s.effects);
    });
}

void WritesAhead::work() {
    OpenFolders open;
    for (;;) {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return stopping_ || claimed_ < handed_; });
        if (stopping_) return;
        // A run of consecutive entries of one folder: creating files in a folder holds its
        // lock, so workers in different folders do not wait on each other.
        const std::size_t first = claimed_;
        const std::uint64_t folder = folder_key(slot(first).keys);
        std::size_t end = first;
        std::size_t bytes = 0;
        while (end < handed_ && end - first < kRunEntries && bytes < kRunBytes &&
               (end == first || folder_key(slot(end).keys) == folder)) {
            bytes += entries_[end].data.size();
            slot(end++).state = State::Writing;
        }
        claimed_ = end;
        writing_ += end - first;
        lock.unlock();
        for (std::size_t i = first; i < end; ++i) {
            Slot& s = slot(i);
            // Once stopping, what is left of the run is not written at all.
            if (!stopping_) write(s, open);
            bool awaited = false;
            {
                std::lock_guard done_lock(mutex_);
                s.state = State::Done;
                --writing_;
                awaited = awaited_ == i || (awaited_ == kAll && writing_ == 0);
            }
            if (awaited) done_.notify_one();
        }
    }
}

Result<fs::path> WritesAhead::take(std::size_t i) {
    // Handed out in large steps, so that workers are woken seldom.
    if (handed_out_ - i < slots_.size() / 2) hand_out(i + slots_.size());
    Slot& s = slot(i);
    std::unique_lock lock(mutex_);
    if (claimed_ == i) {
        // No worker has begun it: writing it here is sooner than waiting.
        ++claimed_;
        ++writing_;
        s.state = State::Writing;
        lock.unlock();
        write(s, own_folders_);
        lock.lock();
        s.state = State::Done;
        --writing_;
    }
    awaited_ = i;
    done_.wait(lock, [&] { return s.state == State::Done; });
    awaited_ = kNone;
    Result<fs::path> outcome = std::move(s.outcome);
    lock.unlock();
    // Its file is in place now: what comes after it meets it there.
    if (outcome) count_pending(s, -1);
    return outcome;
}

void WritesAhead::remove_after(std::size_t i) {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    work_.notify_all();
    awaited_ = kAll;
    done_.wait(lock, [&] { return writing_ == 0; });
    awaited_ = kNone;
    lock.unlock();
    try {
        std::vector<WrittenEntry> written;
        for (std::size_t j = i + 1; j < handed_out_; ++j) {
            const Slot& s = slot(j);
            if (s.names) written.push_back(WrittenEntry{*s.names, &s.effects});
        }
        const Slot& failed = slot(i);
        std::span<const std::string_view> kept;
        if (failed.names && failed.effects.reached_folders) kept = *failed.names;
        remove_written(destination_dir_, written, kept);
    } catch (const std::bad_alloc&) {
        // What cannot be listed for removal stays.
    }
}

}  // namespace zembrix::extraction
