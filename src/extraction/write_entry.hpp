// Writing entries below the destination as their data is decoded, with every check of an
// entry in its order (digest, path, nothing at its target), and removing what entries wrote.
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/digest.hpp"
#include "archive/entry_pipeline.hpp"
#include "core/error.hpp"
#include "platform/file_io.hpp"

namespace zembrix::extraction {

// The folders opened for the previous entry, from the destination down: the names of all of
// them, and the descriptors of the deepest kKeptFolders only, so that a deep chain costs no
// descriptor per level. Entries come in walk order, so most share their parent with the one
// before and need no folder opened again.
struct OpenFolders {
    std::vector<std::string> names;
    // The deepest folders still open, the one of all `names` last; fewer than the names.
    std::deque<platform::Directory> folders;
};
inline constexpr std::size_t kKeptFolders = 16;

// The longest entry path (its names joined by "/") and the longest name unpack writes: the
// system's own limits of a path and of a name. A longer one fails as the system would have
// (ENAMETOOLONG), before any of its folders is made.
inline constexpr std::size_t kLongestEntryPath = 4095;
inline constexpr std::size_t kLongestName = 255;

// The folder `names` (from the destination down) opened through `open`, which keeps the
// folders it opened for the next call; ELOOP for a link in the place of one. A folder shared
// with the last call that is no longer open is reached again from the nearest one that is:
// up through each parent, found to hold the folder below under its name, or down from the
// destination. With `created`, missing folders are created and their depths (0: below the
// destination) recorded there.
platform::OsResult<const platform::Directory*> open_folder(
    const platform::Directory& destination_dir, OpenFolders& open,
    std::span<const std::string_view> names, std::vector<std::size_t>* created = nullptr);

// What writing an entry did below the destination, for removing it again.
struct EntryEffects {
    bool reached_folders = false;              // its parent folders were all made or found
    std::vector<std::size_t> created_folders;  // the depths (0: below the destination) it made
    bool created_file = false;
};

// What the entries did, by entry, for removing it again once the operation fails; kept by the
// workers as they go.
class WrittenLog {
  public:
    struct Record {
        std::uint64_t index;
        std::string relative_path;
        EntryEffects effects;
        // It failed a check that comes before anything is written (digest, path, target):
        // the folders it made go as well.
        bool failed_unwritten = false;
    };
    void add(Record record);
    // The records, once no worker adds any more.
    std::vector<Record>& records() { return records_; }

  private:
    std::mutex mutex_;
    std::vector<Record> records_;
};

// Writes entries as their data comes, on one worker thread: the file is written without a name
// in its folder (created where missing, never through a symbolic link found inside the
// destination) while the data is hashed, and gets its name only once the digest matched, the
// path stayed below the destination and nothing is at its target (a name that appeared
// meanwhile included). The outcome is the target in display form; the checks fail in the order
// digest, path, target, as when the digest was checked before anything was written.
class EntryWriter : public archive::EntryProcessor {
  public:
    EntryWriter(const platform::Directory& destination_dir,
                const std::filesystem::path& destination, WrittenLog& log)
        : destination_dir_(destination_dir), destination_(destination), log_(log) {}

    void start(const archive::EntryHeader& header) override;
    void data(std::span<const std::byte> bytes) override;
    Result<std::string> finish() override;
    void abandon() noexcept override;

  private:
    Result<std::string> conclude();
    void write_at_end(std::span<const std::byte> bytes);
    void write_zeros();
    void record();

    const platform::Directory& destination_dir_;
    const std::filesystem::path& destination_;
    WrittenLog& log_;
    OpenFolders open_;
    archive::Sha256 hasher_;

    const archive::EntryHeader* header_ = nullptr;
    Result<std::vector<std::string_view>> names_;
    std::filesystem::path target_;
    EntryEffects effects_;
    bool target_taken_ = false;  // something was at the target before anything was written
    bool failed_unwritten_ = false;
    int folder_error_ = 0;
    std::filesystem::path link_;  // the link that stopped the folders' opening
    int file_error_ = 0;
    std::optional<int> write_error_;
    std::uint64_t written_ = 0;  // where the data written so far ends in the file
    std::uint64_t zeros_ = 0;    // zero bytes after it, not written yet
    std::optional<platform::NewFile> file_;
};

// An entry written (or partly written) whose effects are to be removed.
struct WrittenEntry {
    std::span<const std::string_view> names;
    const EntryEffects* effects;
};

// Removes the files the entries created, then the folders they created that are empty now,
// each folder's own before it, except the folders above `kept` (where a failing entry got
// to). What cannot be removed stays; nothing is followed through a link.
void remove_written(const platform::Directory& destination_dir,
                    std::span<const WrittenEntry> written, std::span<const std::string_view> kept);

}  // namespace zembrix::extraction
