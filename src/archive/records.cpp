/*
 * Builds a file list by copying each packed entry's metadata in order, without the entries' data.
 */
#include "archive/records.hpp"

namespace zembrix::archive {

std::vector<FileMetadata> file_list_from_entries(std::span<const PackedEntry> entries) {
    std::vector<FileMetadata> files;
    files.reserve(entries.size());
    for (const auto& entry : entries) files.push_back(entry.metadata);
    return files;
}

}  // namespace zembrix::archive
