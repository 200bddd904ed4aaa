// Unpack's entries written on a few threads once the payload is decoded, while the caller
// takes their outcomes in entry order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "archive/records.hpp"
#include "core/error.hpp"
#include "extraction/write_entry.hpp"
#include "platform/file_io.hpp"

namespace zembrix::extraction {

// Creating and writing many files one after the other leaves the kernel's time to a single
// thread. Entries are handed to workers a window ahead of the one the caller takes; each is
// written with all its checks, as write_entry does. The caller takes the outcomes in entry
// order, so the reports and the first failure stay in that order; after a failure, what was
// written ahead of it is removed again.
//
// An entry whose target, or one of whose folders, is the target or a folder of an entry still
// being written (two entries of one path, a file where another entry needs a folder) waits
// until every entry before it is written: its checks then meet what they would meet if the
// entries were written one by one.
class WritesAhead {
  public:
    WritesAhead(std::span<const archive::PackedEntry> entries,
                const std::filesystem::path& destination,
                const platform::Directory& destination_dir);
    // Stops the workers, waiting for the entries being written.
    ~WritesAhead();
    WritesAhead(const WritesAhead&) = delete;
    WritesAhead& operator=(const WritesAhead&) = delete;

    // The outcome of entry `i`, waiting for it (or writing it here when no worker has begun
    // it): its target, or its error. Entries are taken in order, and none after a failure.
    Result<std::filesystem::path> take(std::size_t i);

    // After entry `i` failed: waits for the entries being written and removes what those
    // after it wrote, with the folders they created (those the failing entry got to stay).
    void remove_after(std::size_t i);

  private:
    static constexpr std::size_t kWindow = 4096;
    // A worker takes consecutive entries of one folder up to this many, or these many bytes
    // of data.
    static constexpr std::size_t kRunEntries = 256;
    static constexpr std::size_t kRunBytes = 1 << 20;
    static constexpr std::size_t kMaxThreads = 4;

    enum class State { Handed, Writing, Done };

    struct Slot {
        std::size_t entry = 0;
        Result<std::vector<std::string_view>> names;
        // The hashes of its folders' paths, then of its target.
        std::vector<std::uint64_t> keys;
        State state = State::Done;
        Result<std::filesystem::path> outcome;
        EntryEffects effects;
    };

    Slot& slot(std::size_t i) { return slots_[i % slots_.size()]; }
    // Hands out the entries before `end`, stopping at one that must wait for the entries
    // before it, and after one that is bound to fail.
    void hand_out(std::size_t end);
    void prepare(Slot& s, std::size_t i) const;
    bool must_wait(const Slot& s) const;
    void count_pending(const Slot& s, int change);
    void write(Slot& s, OpenFolders& open);
    void work();

    std::span<const archive::PackedEntry> entries_;
    const std::filesystem::path& destination_;
    const platform::Directory& destination_dir_;
    std::vector<Slot> slots_;

    // The caller's own: the entries handed out and not yet taken, whose files may not be
    // written yet, by the hashes of their targets and folders.
    std::unordered_map<std::uint64_t, std::uint32_t> pending_targets_;
    std::unordered_map<std::uint64_t, std::uint32_t> pending_folders_;
    std::size_t handed_out_ = 0;                           // handed_, as the caller knows it
    std::size_t prepared_ = static_cast<std::size_t>(-1);  // the entry prepared in its slot
    bool closed_ = false;      // an entry bound to fail was handed out: no more after it
    OpenFolders own_folders_;  // for entries written here

    std::mutex mutex_;
    std::condition_variable work_;  // an entry to write, or stopping
    std::condition_variable done_;  // an entry written
    std::size_t handed_ = 0;        // entries handed out
    std::size_t claimed_ = 0;       // entries begun
    std::size_t writing_ = 0;       // entries begun and not done
    // The entry the caller waits for, kAll while it waits for every entry begun.
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    static constexpr std::size_t kAll = kNone - 1;
    std::size_t awaited_ = kNone;
    std::atomic<bool> stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace zembrix::extraction
