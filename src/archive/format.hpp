// The .zorv container: header, payload encoding with its compressed-size fixed point,
// the writer and the reader.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "archive/records.hpp"
#include "archive/segmented_frame.hpp"
#include "core/error.hpp"

namespace zembrix::archive {

// Compresses the encoded payload as one zstd frame, settling metadata.compressed_size by
// the fixed point (at most 8 passes). Returns everything that follows the header; on
// return payload.metadata.compressed_size holds the length of the last output.
Result<Bytes> encode_payload(ArchivePayload& payload);

// Compresses `encoded`, the whole encoded payload of `metadata` (its files list aside), as
// encode_payload does, settling metadata.compressed_size and the field in the buffer. The
// returned frame compresses the buffer, which must outlive it.
Result<SegmentedFrame> compress_encoded_payload(ArchiveMetadata& metadata,
                                                std::span<std::byte> encoded);

// Exact byte length of the encoded (uncompressed) payload.
std::uint64_t encoded_size(const ArchivePayload& payload);

// The encoding in pieces, for a payload encoded in place as its files are read (pack's):
// the head, the files list whose elements are the entries' metadata, the entries' count, and
// each entry's header followed by its data.
//
// Bytes of the head, before the files list: the version, the algorithm, original_size,
// compressed_size and the files' count.
std::size_t encoded_head_size(const ArchiveMetadata& metadata);
// Writes the head with `files` as the count into `out`, of exactly encoded_head_size bytes.
void encode_head(const ArchiveMetadata& metadata, std::uint64_t files, std::span<std::byte> out);
// Writes a list's count into the 8 bytes at `out`.
void encode_count(std::uint64_t count, std::span<std::byte> out);

// Bytes that precede an entry's data in the encoding: its metadata, whose digest comes last,
// and the data's length (8 bytes).
std::uint64_t encoded_entry_header_size(std::size_t path_size, bool has_time);
// Writes the header of an entry whose data is `size` bytes into `out`, of exactly
// encoded_entry_header_size bytes.
void encode_entry_header(std::string_view relative_path, std::uint64_t size,
                         std::optional<std::int64_t> modified_unix_seconds, const Digest& sha256,
                         std::span<std::byte> out);

// Where metadata.compressed_size, 8 bytes, lies in the encoding.
std::size_t compressed_size_offset(const ArchiveMetadata& metadata);

// The positional encoding of `payload` as it stands, uncompressed.
Bytes encode_records(const ArchivePayload& payload);

// What the writer does with a file already at its path.
enum class ExistingFile {
    Truncate,
    // Fail with RefuseOverwrite, a symbolic link included. The file gets its name only once
    // it is whole: a failed write leaves nothing under it, nor does a process ended meanwhile.
    Refuse,
};

// Writes "ZORV", version 1 and `compressed` to `path`, creating missing parent folders.
// Errors carry no context.
Result<> write_archive_file(const std::filesystem::path& path,
                            std::span<const std::byte> compressed,
                            ExistingFile existing = ExistingFile::Truncate);
// The same with the compressed payload in pieces, written in order.
Result<> write_archive_file(const std::filesystem::path& path,
                            std::span<const std::span<const std::byte>> compressed,
                            ExistingFile existing = ExistingFile::Truncate);

// Opens, checks, decompresses, decodes and validates the archive at `path`.
Result<ArchivePayload> read_archive(const std::filesystem::path& path);

// Decodes an ArchivePayload from decompressed bytes (taking ownership of them); trailing
// bytes are ignored. Does not validate the metadata.
Result<ArchivePayload> decode_payload(GrowableBuffer decompressed);

// Version 1, then algorithm exactly "ZSTD".
Result<> validate_metadata(const ArchiveMetadata& metadata);

// zstd decompression of everything after the header, into one buffer: exactly the declared
// content size of each frame that declares it, growing without copies for one that does not.
// Fails with zstd's error, "incomplete frame", or "out of memory" (at once when a declared
// size is more than the system can give).
Result<GrowableBuffer> decompress_payload(std::span<const std::byte> bytes);

}  // namespace zembrix::archive
