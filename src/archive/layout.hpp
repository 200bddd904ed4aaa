// The archive's byte layout in one place: the file's header, the sizes of the payload's fields
// and records, and the writing of each record. The file is "ZORV", the container version (2
// bytes, 1), then the zstd-compressed payload to its end. Integers are little-endian; a text or a
// byte list is its 8-byte count, then its bytes; an optional value is a tag byte (0 absent, 1
// present), then the value; a digest is its 32 bytes. The payload is the head (version, algorithm,
// original_size, compressed_size), the files list (a count, then each file's metadata), then the
// entries (a count, then each entry: its metadata, the data's length and the data).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "archive/records.hpp"

namespace zembrix::archive::layout {

inline constexpr std::array<std::byte, 4> kMagic = {std::byte{'Z'}, std::byte{'O'}, std::byte{'R'},
                                                    std::byte{'V'}};
inline constexpr std::uint16_t kContainerVersion = 1;
// The magic and the container version, before the compressed payload.
inline constexpr std::size_t kFileHeaderSize = 6;

inline constexpr std::size_t kU16 = 2;
inline constexpr std::size_t kU64 = 8;
inline constexpr std::size_t kTag = 1;
inline constexpr std::size_t kDigest = 32;
// The count before a list, a text or a byte list.
inline constexpr std::size_t kCount = kU64;

// The head: version, algorithm, original_size and compressed_size.
constexpr std::size_t head_size(std::size_t algorithm_size) {
    return kU16 + kCount + algorithm_size + kU64 + kU64;
}
// Where compressed_size lies in the payload: its last 8 bytes of the head.
constexpr std::size_t compressed_size_offset(std::size_t algorithm_size) {
    return head_size(algorithm_size) - kU64;
}

// One file's metadata: its path, its size, its time when it has one, its digest.
constexpr std::uint64_t file_metadata_size(std::uint64_t path_size, bool has_time) {
    return kCount + path_size + kU64 + kTag + (has_time ? kU64 : 0) + kDigest;
}
// What precedes an entry's data: its metadata and the data's length.
constexpr std::uint64_t entry_header_size(std::uint64_t path_size, bool has_time) {
    return file_metadata_size(path_size, has_time) + kCount;
}
inline constexpr std::uint64_t kSmallestFileMetadata = file_metadata_size(0, false);
inline constexpr std::uint64_t kSmallestEntry = entry_header_size(0, false);

// The records written into `out` from its start; each needs exactly its size above.
void write_head(std::span<std::byte> out, const ArchiveMetadata& metadata);
void write_count(std::span<std::byte> out, std::uint64_t count);
void write_file_metadata(std::span<std::byte> out, std::string_view relative_path,
                         std::uint64_t size, std::optional<std::int64_t> modified_unix_seconds,
                         const Digest& sha256);
// An entry's metadata followed by its data's length, `data_size`.
void write_entry_header(std::span<std::byte> out, const FileMetadata& metadata,
                        std::uint64_t data_size);

}  // namespace zembrix::archive::layout
