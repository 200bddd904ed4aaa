// Writing one entry below the destination after its checks, and removing written entries
// again.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/records.hpp"
#include "core/error.hpp"
#include "platform/file_io.hpp"

namespace zembrix::extraction {

// The folders opened for the previous entry, from the destination down. Entries come in walk
// order, so most share their parent with the one before and need no folder opened again.
struct OpenFolders {
    std::vector<std::string> names;
    std::vector<platform::Directory> folders;
};

// What writing an entry did below the destination, for removing it again.
struct EntryEffects {
    bool reached_folders = false;              // its parent folders were all made or found
    std::vector<std::size_t> created_folders;  // the depths (0: below the destination) it made
    bool created_file = false;
};

// Writes one entry: its digest must match, its path (`names`, or its error, from
// detail::entry_names) must stay below the destination and nothing may be at its target
// (looked at itself, a link not followed); its parent folders are created without following
// a link found inside the destination, then its file, its data and its time. Returns the
// target; `effects` tells what was done, on failure too.
Result<std::filesystem::path> write_entry(const platform::Directory& destination_dir,
                                          const std::filesystem::path& destination,
                                          const archive::PackedEntry& entry,
                                          const Result<std::vector<std::string_view>>& names,
                                          OpenFolders& open, EntryEffects& effects);

// An entry written (or partly written) whose effects are to be removed.
struct WrittenEntry {
    std::span<const std::string_view> names;
    const EntryEffects* effects;
};

// Removes the files the entries created, then the folders they created that are empty now,
// deepest first, except the folders above `kept` (where a failing entry got to). What cannot
// be removed stays; nothing is followed through a link.
void remove_written(const platform::Directory& destination_dir,
                    std::span<const WrittenEntry> written, std::span<const std::string_view> kept);

}  // namespace zembrix::extraction
