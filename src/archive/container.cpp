// The file around the payload: the 6-byte header, the writer, and the reader that streams the
// compressed rest of the file through zstd without holding it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>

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

namespace {

Result<> write_contents(int fd, std::span<const std::span<const std::byte>> compressed) {
    if (auto r = write_all(fd, kMagic); !r) return r;
    if (auto r = write_all(fd, kContainerVersion); !r) return r;
    for (const std::span<const std::byte> piece : compressed) {
        if (auto r = write_all(fd, piece); !r) return r;
    }
    return {};
}

Error naming_error(const std::filesystem::path& path, int code) {
    if (code == EEXIST) return to_error(RefuseOverwrite{path});
    return os_error(code);
}

// Gives the whole file at `temp` the name `path` unless anything is there already.
Result<> name_new_file(const std::filesystem::path& temp, const std::filesystem::path& path) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    int code = errno;
    if (code == EINVAL || code == ENOSYS || code == EOPNOTSUPP) {
        if (::link(temp.c_str(), path.c_str()) == 0) {
            ::unlink(temp.c_str());
            return {};
        }
        code = errno;
        if (code == EPERM || code == EOPNOTSUPP) {
            // A file system with neither: the name is looked at first, which leaves a moment
            // in which a file made by someone else could be replaced.
            std::error_code ec;
            if (std::filesystem::symlink_status(path, ec).type() ==
                std::filesystem::file_type::not_found) {
                if (::rename(temp.c_str(), path.c_str()) == 0) return {};
                code = errno;
            } else {
                code = EEXIST;
            }
        }
    }
    ::unlink(temp.c_str());
    return std::unexpected(naming_error(path, code));
}

// A new archive gets its name only once it is whole, so neither a failed write nor a process
// ended under it leaves a broken archive where a reader, or the next pack to that name, meets
// it: it is written into a file with no name (where the file system has none of those, under
// a hidden name beside its own) and then linked to its name, which fails when anything,
// a dangling link included, is there.
Result<> write_new_archive_file(const std::filesystem::path& path,
                                std::span<const std::span<const std::byte>> compressed) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    if (::access("/proc/self/fd", X_OK) == 0) {
        Fd fd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
        if (fd.get() >= 0) {
            if (auto r = write_contents(fd.get(), compressed); !r) return r;
            const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0)
                return std::unexpected(naming_error(path, errno));
            if (fd.close() != 0) {
                const int code = errno;
                ::unlink(path.c_str());
                return std::unexpected(os_error(code));
            }
            return {};
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return std::unexpected(os_error(errno));
    }

    static std::atomic<unsigned> counter{0};
    std::filesystem::path temp;
    int raw = -1;
    for (int attempt = 0; raw < 0; ++attempt) {
        temp = folder / ("." + path.filename().string() + ".part-" + std::to_string(::getpid()) +
                         "-" + std::to_string(counter++));
        raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (raw < 0 && (errno != EEXIST || attempt == 100)) return std::unexpected(os_error(errno));
    }
    Fd fd(raw);
    auto written = write_contents(fd.get(), compressed);
    if (written && fd.close() != 0) written = std::unexpected(os_error(errno));
    if (!written) {
        ::unlink(temp.c_str());
        return written;
    }
    return name_new_file(temp, path);
}

}  // namespace

Result<> write_archive_file(const std::filesystem::path& path,
                            std::span<const std::span<const std::byte>> compressed,
                            ExistingFile existing) {
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return std::unexpected(os_error(ec));
    }
    if (existing == ExistingFile::Refuse) return write_new_archive_file(path, compressed);
    Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_CREAT | O_TRUNC, 0666));
    if (fd.get() < 0) return std::unexpected(os_error(errno));
    if (auto r = write_contents(fd.get(), compressed); !r) return r;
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
