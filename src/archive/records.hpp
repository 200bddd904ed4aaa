// The records a .zorv archive carries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/bytes.hpp"

namespace zembrix::archive {

using Digest = std::array<std::byte, 32>;

struct FileMetadata {
    std::string relative_path;
    std::uint64_t size = 0;
    std::optional<std::int64_t> modified_unix_seconds;
    Digest sha256{};

    friend bool operator==(const FileMetadata&, const FileMetadata&) = default;
};

// `data` views bytes owned by the ArchivePayload that holds the entry.
struct PackedEntry {
    FileMetadata metadata;
    std::span<const std::byte> data;
};

struct ArchiveMetadata {
    std::uint16_t version = 1;
    std::string algorithm = "ZSTD";
    std::uint64_t original_size = 0;
    std::uint64_t compressed_size = 0;
    std::vector<FileMetadata> files;

    friend bool operator==(const ArchiveMetadata&, const ArchiveMetadata&) = default;
};

// The whole content of an archive. Entries view bytes in `decoded` (the one decompressed
// buffer of a read archive), in `storage` (buffers of a payload built in memory) or in a buffer
// their builder keeps (pack's encoded payload); moving keeps those views valid, copying would
// not, so the payload is move-only.
struct ArchivePayload {
    ArchiveMetadata metadata;
    std::vector<PackedEntry> entries;
    GrowableBuffer decoded;
    std::vector<Bytes> storage;

    ArchivePayload() = default;
    ArchivePayload(ArchivePayload&&) noexcept = default;
    ArchivePayload& operator=(ArchivePayload&&) noexcept = default;
    ArchivePayload(const ArchivePayload&) = delete;
    ArchivePayload& operator=(const ArchivePayload&) = delete;
};

// A copy of every entry's metadata, same order.
std::vector<FileMetadata> file_list_from_entries(std::span<const PackedEntry> entries);

}  // namespace zembrix::archive
