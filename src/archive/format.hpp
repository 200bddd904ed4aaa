// Whole archives in memory: a payload encoded and compressed, written, read, decompressed or
// decoded whole. For tests, fuzzing and archives made by hand; the operations stream through
// the payload's one reader and one writer (payload_reader.hpp, payload_writer.hpp) instead,
// and these are built on them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

#include "archive/metadata.hpp"
#include "archive/records.hpp"
#include "core/bytes.hpp"
#include "core/error.hpp"

namespace zembrix::archive {

// Compresses the encoded payload as one frame, as pack does; returns everything that follows
// the header and sets payload.metadata.compressed_size (and the stored field) to its length.
Result<Bytes> encode_payload(ArchivePayload& payload);

// Exact byte length of the encoded (uncompressed) payload.
std::uint64_t encoded_size(const ArchivePayload& payload);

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

// Opens, checks, decompresses, decodes and validates the archive at `path`, holding all of it.
Result<ArchivePayload> read_archive(const std::filesystem::path& path);

// Decodes an ArchivePayload from decompressed bytes (taking ownership of them); trailing
// bytes are ignored. Does not validate the metadata.
Result<ArchivePayload> decode_payload(GrowableBuffer decompressed);

// zstd decompression of everything after the header, into one buffer: exactly the declared
// content size of each frame that declares it, growing without copies for one that does not.
// Fails with zstd's error, "incomplete frame", or "out of memory" (at once when a declared
// size is more than the system can give).
Result<GrowableBuffer> decompress_payload(std::span<const std::byte> bytes);

}  // namespace zembrix::archive
