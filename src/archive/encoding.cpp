// Positional encoding of the payload, streamed piece by piece into zstd, and the fixed point
// that settles the payload's own compressed length.
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>

#include "archive/format.hpp"
#include "archive/zstd_memory.hpp"

namespace zembrix::archive {
namespace {

constexpr int kCompressionLevel = 3;
constexpr int kMaxPasses = 8;
// Small fields are gathered here; file contents larger than this go to the sink directly.
constexpr std::size_t kStagingSize = 256 * 1024;

std::uint64_t file_metadata_size(const FileMetadata& f) {
    return 49 + f.relative_path.size() + (f.modified_unix_seconds ? 8 : 0);
}

// Emits the encoding as a sequence of byte pieces.
class PieceWriter {
  public:
    using Sink = std::function<Result<>(std::span<const std::byte>)>;
    explicit PieceWriter(Sink sink) : sink_(std::move(sink)) { staging_.reserve(kStagingSize); }

    Result<> u8(std::uint8_t v) { return raw(&v, 1); }
    Result<> u16(std::uint16_t v) {
        const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
        return raw(b, 2);
    }
    Result<> u64(std::uint64_t v) {
        std::uint8_t b[8];
        for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
        return raw(b, 8);
    }
    Result<> bytes(std::span<const std::byte> data) {
        if (data.size() < kStagingSize) return raw(data.data(), data.size());
        if (auto r = flush(); !r) return r;
        return sink_(data);
    }
    Result<> flush() {
        if (staging_.empty()) return {};
        auto r = sink_(staging_);
        staging_.clear();
        return r;
    }

  private:
    Result<> raw(const void* p, std::size_t n) {
        if (staging_.size() + n > kStagingSize) {
            if (auto r = flush(); !r) return r;
        }
        const auto* b = static_cast<const std::byte*>(p);
        staging_.insert(staging_.end(), b, b + n);
        return {};
    }

    Sink sink_;
    Bytes staging_;
};

Result<> write_file_metadata(PieceWriter& w, const FileMetadata& f) {
    Result<> r = w.u64(f.relative_path.size());
    if (r) r = w.bytes(std::as_bytes(std::span(f.relative_path)));
    if (r) r = w.u64(f.size);
    if (r) r = w.u8(f.modified_unix_seconds ? 1 : 0);
    if (r && f.modified_unix_seconds)
        r = w.u64(static_cast<std::uint64_t>(*f.modified_unix_seconds));
    if (r) r = w.bytes(f.sha256);
    return r;
}

Result<> write_payload(PieceWriter& w, const ArchivePayload& p) {
    const ArchiveMetadata& m = p.metadata;
    Result<> r = w.u16(m.version);
    if (r) r = w.u64(m.algorithm.size());
    if (r) r = w.bytes(std::as_bytes(std::span(m.algorithm)));
    if (r) r = w.u64(m.original_size);
    if (r) r = w.u64(m.compressed_size);
    if (r) r = w.u64(m.files.size());
    for (const auto& f : m.files) {
        if (!r) break;
        r = write_file_metadata(w, f);
    }
    if (r) r = w.u64(p.entries.size());
    for (const auto& e : p.entries) {
        if (!r) break;
        r = write_file_metadata(w, e.metadata);
        if (r) r = w.u64(e.data.size());
        if (r) r = w.bytes(e.data);
    }
    if (r) r = w.flush();
    return r;
}

Error zstd_error(std::size_t code) {
    return Error(ZSTD_getErrorName(code));
}

// One zstd frame at level 3 with zstd's own worker threads. Output goes either to a caller
// buffer sized to the compression bound, or nowhere, only counted.
class FrameCompressor {
  public:
    FrameCompressor() : cctx_(detail::create_compression_context()) {
        if (!cctx_) fatal("failed to allocate the zstd compression context");
    }
    ~FrameCompressor() { ZSTD_freeCCtx(cctx_); }
    FrameCompressor(const FrameCompressor&) = delete;
    FrameCompressor& operator=(const FrameCompressor&) = delete;

    // Starts a frame of exactly `content_size` bytes; `out` null means count only.
    Result<> begin(std::uint64_t content_size, Bytes* out, std::uint64_t expected_length) {
        ZSTD_CCtx_reset(cctx_, ZSTD_reset_session_and_parameters);
        std::size_t r = ZSTD_CCtx_setParameter(cctx_, ZSTD_c_compressionLevel, kCompressionLevel);
        if (ZSTD_isError(r)) return std::unexpected(zstd_error(r));
        const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
        // A zstd built without threads refuses this; it then compresses on this thread.
        ZSTD_CCtx_setParameter(cctx_, ZSTD_c_nbWorkers, static_cast<int>(threads));
        r = ZSTD_CCtx_setPledgedSrcSize(cctx_, content_size);
        if (ZSTD_isError(r)) return std::unexpected(zstd_error(r));
        out_ = out;
        count_ = 0;
        if (out_) {
            // The previous pass's length is the best guess of this one's; the buffer grows if
            // the guess falls short, so nothing near the worst-case bound is touched.
            const std::uint64_t bound = ZSTD_compressBound(content_size);
            const std::uint64_t guess =
                expected_length ? expected_length + expected_length / 64 + (1u << 20) : bound;
            out_->resize(static_cast<std::size_t>(std::min(guess, bound)));
            buffer_ = {out_->data(), out_->size(), 0};
        } else {
            scratch_.resize(ZSTD_CStreamOutSize() * 4);
            buffer_ = {scratch_.data(), scratch_.size(), 0};
        }
        return {};
    }

    Result<> feed(std::span<const std::byte> data) {
        ZSTD_inBuffer in{data.data(), data.size(), 0};
        while (in.pos < in.size) {
            const std::size_t r = ZSTD_compressStream2(cctx_, &buffer_, &in, ZSTD_e_continue);
            if (ZSTD_isError(r)) return std::unexpected(zstd_error(r));
            drain();
        }
        return {};
    }

    // Ends the frame; returns its length.
    Result<std::uint64_t> finish() {
        ZSTD_inBuffer in{nullptr, 0, 0};
        for (;;) {
            const std::size_t r = ZSTD_compressStream2(cctx_, &buffer_, &in, ZSTD_e_end);
            if (ZSTD_isError(r)) return std::unexpected(zstd_error(r));
            drain();
            if (r == 0) break;
        }
        if (out_) {
            out_->resize(buffer_.pos);
            return buffer_.pos;
        }
        return count_;
    }

  private:
    void drain() {
        if (out_) {
            if (buffer_.pos == buffer_.size) {
                out_->resize(out_->size() + out_->size() / 2 + (1u << 20));
                buffer_.dst = out_->data();
                buffer_.size = out_->size();
            }
            return;
        }
        count_ += buffer_.pos;
        buffer_.pos = 0;
    }

    ZSTD_CCtx* cctx_;
    Bytes* out_ = nullptr;
    Bytes scratch_;
    ZSTD_outBuffer buffer_{};
    std::uint64_t count_ = 0;
};

}  // namespace

std::uint64_t encoded_size(const ArchivePayload& payload) {
    const ArchiveMetadata& m = payload.metadata;
    std::uint64_t size = 34 + m.algorithm.size() + 8;
    for (const auto& f : m.files) size += file_metadata_size(f);
    for (const auto& e : payload.entries)
        size += file_metadata_size(e.metadata) + 8 + e.data.size();
    return size;
}

Bytes encode_records(const ArchivePayload& payload) {
    Bytes out;
    out.reserve(encoded_size(payload));
    PieceWriter writer([&](std::span<const std::byte> piece) -> Result<> {
        out.insert(out.end(), piece.begin(), piece.end());
        return {};
    });
    // Appending to memory cannot fail.
    (void)write_payload(writer, payload);
    return out;
}

Result<Bytes> encode_payload(ArchivePayload& payload) {
    const std::uint64_t content_size = encoded_size(payload);
    FrameCompressor compressor;
    Bytes output;
    for (int pass = 1; pass <= kMaxPasses; ++pass) {
        // While the stored length is still unknown (pass 1 from 0 never agrees) only the length
        // of the output matters, so it is counted, not kept.
        const bool keep = payload.metadata.compressed_size != 0;
        if (auto r = compressor.begin(content_size, keep ? &output : nullptr,
                                      payload.metadata.compressed_size);
            !r)
            return std::unexpected(r.error());
        PieceWriter writer(
            [&](std::span<const std::byte> piece) { return compressor.feed(piece); });
        if (auto r = write_payload(writer, payload); !r) return std::unexpected(r.error());
        auto length = compressor.finish();
        if (!length) return std::unexpected(length.error());
        if (*length == payload.metadata.compressed_size) return output;
        payload.metadata.compressed_size = *length;
    }
    return output;
}

}  // namespace zembrix::archive
