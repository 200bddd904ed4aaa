// The file around the payload: the 6-byte header, the writer, and the reader that streams the
// compressed rest of the file through zstd without holding it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "archive/archive_error.hpp"
#include "archive/format.hpp"
#include "archive/zstd_memory.hpp"
#include "core/display_path.hpp"

namespace zembrix::archive {
namespace {

constexpr std::byte kMagic[4] = {std::byte{'Z'}, std::byte{'O'}, std::byte{'R'}, std::byte{'V'}};
constexpr std::byte kContainerVersion[2] = {std::byte{1}, std::byte{0}};
constexpr std::size_t kReadChunk = 1 << 20;

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now, reporting the error a close can carry for a written file.
    int close() {
        const int r = ::close(fd_);
        fd_ = -1;
        return r;
    }

  private:
    int fd_;
};

Result<> write_all(int fd, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        if (n == 0) return fail("failed to write whole buffer");
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

// Reads up to `size` bytes, fewer only at the end of the file.
Result<std::size_t> read_some(int fd, std::byte* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

Result<> read_exact(int fd, std::span<std::byte> out) {
    auto n = read_some(fd, out.data(), out.size());
    if (!n) return std::unexpected(n.error());
    if (*n != out.size()) return fail("failed to fill whole buffer");
    return {};
}

// Decompresses a stream of zstd frames fed in pieces into one growing buffer.
class StreamDecompressor {
  public:
    StreamDecompressor() : dctx_(detail::create_decompression_context()) {
        if (!dctx_) throw std::bad_alloc();
    }
    ~StreamDecompressor() { ZSTD_freeDCtx(dctx_); }
    StreamDecompressor(const StreamDecompressor&) = delete;
    StreamDecompressor& operator=(const StreamDecompressor&) = delete;

    // The first piece sizes the output from the frame header, bounded by what the rest of
    // the file could plausibly expand to so that a lying header cannot reserve terabytes. A
    // declared size that the system could not give at all is refused before anything is
    // decompressed (a small file may declare gigabytes, and mean it).
    Result<> size_hint(std::span<const std::byte> first, std::uint64_t compressed_total) {
        const unsigned long long declared = ZSTD_getFrameContentSize(first.data(), first.size());
        if (declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == ZSTD_CONTENTSIZE_ERROR) return {};
        if (declared > std::numeric_limits<std::size_t>::max() ||
            !zembrix::detail::can_map(static_cast<std::size_t>(declared)))
            return fail("archive payload of " + std::to_string(declared) +
                        " bytes does not fit in memory");
        const std::uint64_t plausible = compressed_total * 2048 + (1u << 20);
        out_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(declared, plausible)));
        return {};
    }

    Result<> feed(std::span<const std::byte> piece) {
        ZSTD_inBuffer in{piece.data(), piece.size(), 0};
        for (;;) {
            if (pos_ == out_.size()) grow();
            ZSTD_outBuffer out{out_.data(), out_.size(), pos_};
            const std::size_t r = ZSTD_decompressStream(dctx_, &out, &in);
            if (ZSTD_isError(r)) return fail(ZSTD_getErrorName(r));
            pos_ = out.pos;
            remaining_hint_ = r;
            fed_any_ = true;
            // Done with this piece once it is consumed and the decoder did not stop for room
            // (a frame that ended exactly at the end of the buffer needs none).
            if (in.pos == in.size && (out.pos < out.size || r == 0)) return {};
        }
    }

    Result<Bytes> finish() {
        if (fed_any_ && remaining_hint_ != 0) {
            // Let the decoder flush what it still holds.
            if (auto r = feed({}); !r) return std::unexpected(r.error());
        }
        if (!fed_any_ || remaining_hint_ != 0) return fail("incomplete frame");
        out_.resize(pos_);
        return std::move(out_);
    }

  private:
    void grow() {
        if (pos_ < out_.capacity()) {
            out_.resize(out_.capacity());
            return;
        }
        out_.resize(std::max<std::size_t>(out_.size() * 2, 1 << 16));
    }

    ZSTD_DCtx* dctx_;
    Bytes out_;
    std::size_t pos_ = 0;
    std::size_t remaining_hint_ = 1;
    bool fed_any_ = false;
};

}  // namespace

Result<> write_archive_file(const std::filesystem::path& path,
                            std::span<const std::byte> compressed, ExistingFile existing) {
    const std::span<const std::byte> pieces[] = {compressed};
    return write_archive_file(path, pieces, existing);
}

Result<> write_archive_file(const std::filesystem::path& path,
                            std::span<const std::span<const std::byte>> compressed,
                            ExistingFile existing) {
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return std::unexpected(os_error(ec));
    }
    const int mode =
        existing == ExistingFile::Refuse ? O_CREAT | O_EXCL | O_NOFOLLOW : O_CREAT | O_TRUNC;
    Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | mode, 0666));
    if (fd.get() < 0) {
        if (errno == EEXIST && existing == ExistingFile::Refuse)
            return std::unexpected(to_error(RefuseOverwrite{path}));
        return std::unexpected(os_error(errno));
    }
    if (auto r = write_all(fd.get(), kMagic); !r) return r;
    if (auto r = write_all(fd.get(), kContainerVersion); !r) return r;
    for (const std::span<const std::byte> piece : compressed) {
        if (auto r = write_all(fd.get(), piece); !r) return r;
    }
    if (fd.close() != 0) return std::unexpected(os_error(errno));
    return {};
}

Result<> validate_metadata(const ArchiveMetadata& metadata) {
    if (metadata.version != 1)
        return std::unexpected(to_error(UnsupportedVersion{metadata.version}));
    if (metadata.algorithm != "ZSTD") return std::unexpected(to_error(InvalidHeader{}));
    return {};
}

Result<Bytes> decompress_payload(std::span<const std::byte> bytes) {
    return catch_out_of_memory([&]() -> Result<Bytes> {
        StreamDecompressor decompressor;
        if (auto r = decompressor.size_hint(bytes, bytes.size()); !r)
            return std::unexpected(r.error());
        if (!bytes.empty()) {
            if (auto r = decompressor.feed(bytes); !r) return std::unexpected(r.error());
        }
        return decompressor.finish();
    });
}

namespace {

Result<ArchivePayload> read_archive_file(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return std::unexpected(
            os_error_with_context("failed to open archive " + display_path(path), errno));

    std::byte magic[4];
    if (auto r = read_exact(fd.get(), magic); !r) return std::unexpected(r.error());
    if (std::memcmp(magic, kMagic, sizeof magic) != 0)
        return std::unexpected(to_error(InvalidHeader{}));
    std::byte version_bytes[2];
    if (auto r = read_exact(fd.get(), version_bytes); !r) return std::unexpected(r.error());
    const auto version = static_cast<std::uint16_t>(static_cast<unsigned>(version_bytes[0]) |
                                                    (static_cast<unsigned>(version_bytes[1]) << 8));
    if (version != 1) return std::unexpected(to_error(UnsupportedVersion{version}));

    struct stat st {};
    const std::uint64_t file_size = ::fstat(fd.get(), &st) == 0 && st.st_size > 6
                                        ? static_cast<std::uint64_t>(st.st_size) - 6
                                        : 0;
    posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    StreamDecompressor decompressor;
    // Small archives need no megabyte of read buffer.
    Bytes chunk(
        static_cast<std::size_t>(std::clamp<std::uint64_t>(file_size + 1, 4096, kReadChunk)));
    bool first = true;
    for (;;) {
        auto n = read_some(fd.get(), chunk.data(), chunk.size());
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        std::span<const std::byte> piece(chunk.data(), *n);
        if (first) {
            if (auto r = decompressor.size_hint(piece, file_size); !r)
                return std::unexpected(r.error());
        }
        first = false;
        if (auto r = decompressor.feed(piece); !r) return std::unexpected(r.error());
    }
    auto decompressed = decompressor.finish();
    if (!decompressed) return std::unexpected(decompressed.error());

    auto payload = decode_payload(std::move(*decompressed));
    if (!payload) return std::unexpected(payload.error());
    if (auto r = validate_metadata(payload->metadata); !r) return std::unexpected(r.error());
    return payload;
}

}  // namespace

Result<ArchivePayload> read_archive(const std::filesystem::path& path) {
    return catch_out_of_memory([&] { return read_archive_file(path); });
}

}  // namespace zembrix::archive
