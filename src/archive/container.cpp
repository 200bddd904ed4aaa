// The file around the payload: the 6-byte header, the writer, and the reader that streams the
// compressed rest of the file through zstd without holding it.
#define ZSTD_STATIC_LINKING_ONLY
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>
#include <zstd_errors.h>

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
#include "platform/memory.hpp"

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

// Decompresses a stream of zstd frames, fed in pieces, into one buffer. A frame that declares
// its content size (pack's do) gets exactly that room, once the system has shown it can give
// it, and is decoded straight into it, with no window of zstd's own. A frame that does not is
// decoded through zstd's window into a buffer that grows by what the system can still give;
// growing moves pages but never copies what is decoded. So a small archive that decodes to
// more than fits fails with out of memory before the kernel has to stop the process.
class PayloadDecoder {
  public:
    PayloadDecoder() : dctx_(detail::create_decompression_context()) {
        if (!dctx_) throw std::bad_alloc();
    }
    ~PayloadDecoder() { ZSTD_freeDCtx(dctx_); }
    PayloadDecoder(const PayloadDecoder&) = delete;
    PayloadDecoder& operator=(const PayloadDecoder&) = delete;

    // Decodes from `in` as far as it goes. At the start of a frame whose header may not be
    // whole in what is left of `in`, it stops there unless `last` says no more input follows.
    Result<> decode(ZSTD_inBuffer& in, bool last) {
        while (in.pos < in.size) {
            if (at_frame_start_) {
                const std::size_t left = in.size - in.pos;
                if (left < ZSTD_FRAMEHEADERSIZE_MAX && !last) return {};
                if (auto r = begin_frame(static_cast<const std::byte*>(in.src) + in.pos, left); !r)
                    return r;
            }
            const std::size_t in_before = in.pos;
            const std::size_t out_before = out_.size();
            if (auto r = step(in); !r) return r;
            if (at_frame_start_) continue;
            // zstd takes input or gives output on every call; should it ever do neither, the
            // frame counts as damaged rather than being fed the same bytes forever.
            if (in.pos == in_before && out_.size() == out_before)
                return fail(
                    detail::zstd_error(static_cast<std::size_t>(-ZSTD_error_corruption_detected)));
            // The decoder wants more input once it has taken this and left room unused; a
            // frame that ended exactly at the end of its room needs none.
            if (in.pos == in.size && out_.size() < room_end()) return {};
        }
        return {};
    }

    Result<GrowableBuffer> finish() {
        // Let the decoder flush what it still holds.
        while (fed_any_ && !at_frame_start_) {
            const std::size_t before = out_.size();
            ZSTD_inBuffer none{nullptr, 0, 0};
            if (auto r = step(none); !r) return std::unexpected(r.error());
            if (out_.size() == before && !at_frame_start_) break;
        }
        if (!fed_any_ || !at_frame_start_) return fail("incomplete frame");
        return std::move(out_);
    }

  private:
    // The first room for a frame of unknown size; it doubles from there.
    static constexpr std::size_t kGrowth = std::size_t{1} << 20;

    // Chooses how the frame at `header` is decoded: into exactly its declared size, or into
    // room that grows.
    Result<> begin_frame(const std::byte* header, std::size_t available) {
        at_frame_start_ = false;
        ZSTD_DCtx_reset(dctx_, ZSTD_reset_session_only);
        const unsigned long long declared = ZSTD_getFrameContentSize(header, available);
        // Damaged or cut short: zstd itself names the fault as it decodes.
        stable_ = declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR;
        if (stable_) {
            if (auto r = make_room(out_.size(), declared); !r) return r;
            frame_begin_ = out_.size();
            frame_size_ = static_cast<std::size_t>(declared);
        }
        const std::size_t r = ZSTD_DCtx_setParameter(dctx_, ZSTD_d_stableOutBuffer, stable_);
        if (ZSTD_isError(r)) return fail(detail::zstd_error(r));
        return {};
    }

    // Room for `declared` more bytes after `used`, if the system can give them.
    Result<> make_room(std::size_t used, unsigned long long declared) {
        const auto refuse = [&] {
            return fail(Error("out of memory",
                              {"the archive's payload of " + std::to_string(used + declared) +
                               " bytes does not fit in memory"}));
        };
        if (declared > std::numeric_limits<std::size_t>::max() - used) return refuse();
        const auto available = platform::memory_available();
        if (available && declared > *available) return refuse();
        const std::size_t total = used + static_cast<std::size_t>(declared);
        if (!out_.reserve_exact(total)) return refuse();
        return {};
    }

    // Where the room for the current frame ends.
    std::size_t room_end() const { return stable_ ? frame_begin_ + frame_size_ : out_.capacity(); }

    // One call of the decoder; the room grows first when it is full.
    Result<> step(ZSTD_inBuffer& in) {
        ZSTD_outBuffer out;
        if (stable_) {
            out = {out_.data() + frame_begin_, frame_size_, out_.size() - frame_begin_};
        } else {
            if (out_.size() == out_.capacity()) {
                if (auto r = grow(); !r) return r;
            }
            out = {out_.data(), out_.capacity(), out_.size()};
        }
        const std::size_t r = ZSTD_decompressStream(dctx_, &out, &in);
        if (ZSTD_isError(r)) return fail(detail::zstd_error(r));
        out_.resize(stable_ ? frame_begin_ + out.pos : out.pos);
        fed_any_ = true;
        if (r == 0) at_frame_start_ = true;
        return {};
    }

    // More room for a frame of unknown size: doubling, but never more than the system can
    // still give, which shrinks as the decoded bytes take memory.
    Result<> grow() {
        std::size_t more = std::max(out_.capacity(), kGrowth);
        if (const auto available = platform::memory_available()) {
            const std::uint64_t usable =
                *available / zembrix::detail::kHugePage * zembrix::detail::kHugePage;
            if (usable == 0) return fail(out_of_memory());
            more = static_cast<std::size_t>(std::min<std::uint64_t>(more, usable));
        }
        if (more > std::numeric_limits<std::size_t>::max() - out_.capacity() ||
            !out_.reserve_exact(out_.capacity() + more))
            return fail(out_of_memory());
        return {};
    }

    ZSTD_DCtx* dctx_;
    GrowableBuffer out_;
    bool at_frame_start_ = true;
    bool fed_any_ = false;
    bool stable_ = false;
    std::size_t frame_begin_ = 0;
    std::size_t frame_size_ = 0;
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

Result<GrowableBuffer> decompress_payload(std::span<const std::byte> bytes) {
    return catch_out_of_memory([&]() -> Result<GrowableBuffer> {
        PayloadDecoder decoder;
        ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
        if (auto r = decoder.decode(in, true); !r) return std::unexpected(r.error());
        return decoder.finish();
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

    PayloadDecoder decoder;
    // Small archives need no megabyte of read buffer. What the decoder leaves of a piece (the
    // start of a frame header) moves to the front, and the next read follows it.
    Bytes chunk(
        static_cast<std::size_t>(std::clamp<std::uint64_t>(file_size + 1, 4096, kReadChunk)));
    std::size_t kept = 0;
    for (;;) {
        auto n = read_some(fd.get(), chunk.data() + kept, chunk.size() - kept);
        if (!n) return std::unexpected(n.error());
        const bool last = *n < chunk.size() - kept;
        ZSTD_inBuffer in{chunk.data(), kept + *n, 0};
        if (auto r = decoder.decode(in, last); !r) return std::unexpected(r.error());
        kept = in.size - in.pos;
        if (last) break;
        std::memmove(chunk.data(), chunk.data() + in.pos, kept);
    }
    auto decompressed = decoder.finish();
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
