// Whole archives in memory, through the payload's one reader and one writer; and the
// decompression of a whole payload into one buffer.
#define ZSTD_STATIC_LINKING_ONLY
#include "archive/format.hpp"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "archive/archive_file.hpp"
#include "archive/layout.hpp"
#include "archive/payload_reader.hpp"
#include "archive/payload_writer.hpp"
#include "archive/zstd_memory.hpp"
#include "platform/file_io.hpp"
#include "platform/memory.hpp"

namespace zembrix::archive {

std::uint64_t encoded_size(const ArchivePayload& payload) {
    const ArchiveMetadata& m = payload.metadata;
    std::uint64_t size = layout::head_size(m.algorithm.size()) + 2 * layout::kCount;
    for (const auto& f : m.files)
        size +=
            layout::file_metadata_size(f.relative_path.size(), f.modified_unix_seconds.has_value());
    for (const auto& e : payload.entries)
        size += layout::entry_header_size(e.metadata.relative_path.size(),
                                          e.metadata.modified_unix_seconds.has_value()) +
                e.data.size();
    return size;
}

Bytes encode_records(const ArchivePayload& payload) {
    const ArchiveMetadata& m = payload.metadata;
    Bytes out(static_cast<std::size_t>(encoded_size(payload)));
    std::size_t at = 0;
    const auto next = [&](std::uint64_t size) {
        const std::span<std::byte> field(out.data() + at, static_cast<std::size_t>(size));
        at += static_cast<std::size_t>(size);
        return field;
    };
    layout::write_head(next(layout::head_size(m.algorithm.size())), m);
    layout::write_count(next(layout::kCount), m.files.size());
    for (const auto& f : m.files)
        layout::write_file_metadata(
            next(layout::file_metadata_size(f.relative_path.size(),
                                            f.modified_unix_seconds.has_value())),
            f.relative_path, f.size, f.modified_unix_seconds, f.sha256);
    layout::write_count(next(layout::kCount), payload.entries.size());
    for (const auto& e : payload.entries) {
        layout::write_entry_header(
            next(layout::entry_header_size(e.metadata.relative_path.size(),
                                           e.metadata.modified_unix_seconds.has_value())),
            e.metadata, e.data.size());
        if (!e.data.empty()) std::memcpy(next(e.data.size()).data(), e.data.data(), e.data.size());
    }
    return out;
}

Result<Bytes> encode_payload(ArchivePayload& payload) {
    return catch_out_of_memory([&]() -> Result<Bytes> {
        MemoryBudget budget = MemoryBudget::for_operation();
        MemorySink sink;
        std::uint64_t length = 0;
        {
            auto writer = PayloadWriter::start(sink, encoded_size(payload), budget);
            if (!writer) return std::unexpected(std::move(writer.error()));
            PayloadWriter& w = **writer;
            const ArchiveMetadata& m = payload.metadata;
            if (auto r = w.head(m, m.files.size()); !r) return std::unexpected(r.error());
            for (const auto& f : m.files)
                if (auto r = w.file(f.relative_path, f.size, f.modified_unix_seconds, f.sha256); !r)
                    return std::unexpected(r.error());
            if (auto r = w.entries(payload.entries.size()); !r) return std::unexpected(r.error());
            for (const auto& e : payload.entries) {
                if (auto r = w.entry(e.metadata, e.data.size()); !r)
                    return std::unexpected(r.error());
                if (auto r = w.data(e.data); !r) return std::unexpected(r.error());
            }
            auto finished = w.finish();
            if (!finished) return std::unexpected(std::move(finished.error()));
            length = *finished;
        }
        payload.metadata.compressed_size = length;
        return std::move(sink.bytes);
    });
}

Result<> write_archive_file(const std::filesystem::path& path,
                            std::span<const std::byte> compressed, ExistingFile existing) {
    if (existing == ExistingFile::Refuse) {
        auto file = NewArchiveFile::create(path);
        if (!file) return std::unexpected(std::move(file.error()));
        if (auto r = (*file)->append(compressed); !r) return r;
        return (*file)->commit();
    }
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return std::unexpected(os_error(ec));
    }
    auto file = platform::create_or_truncate(path);
    if (!file) return fail(os_error(file.error()));
    std::array<std::byte, layout::kFileHeaderSize> header{};
    std::copy(layout::kMagic.begin(), layout::kMagic.end(), header.begin());
    header[4] = static_cast<std::byte>(layout::kContainerVersion);
    for (const std::span<const std::byte> piece : {std::span<const std::byte>(header), compressed})
        if (auto r = file->write_all(piece); !r) return fail(write_error(r.error()));
    return {};
}

namespace {

// The records read into a payload that holds them all; the entries' data are copied unless
// `keep` says where they already lie.
Result<ArchivePayload> read_whole(PayloadReader& reader, ArchivePayload payload, bool copy_data) {
    auto metadata = reader.read_head(true);
    if (!metadata) return std::unexpected(std::move(metadata.error()));
    payload.metadata = std::move(*metadata);
    for (;;) {
        auto entry = reader.next_entry();
        if (!entry) return std::unexpected(std::move(entry.error()));
        if (!*entry) break;
        Bytes data;
        std::span<const std::byte> view;
        for (;;) {
            auto piece = reader.next_data();
            if (!piece) return std::unexpected(std::move(piece.error()));
            if (piece->bytes.empty()) break;
            if (copy_data)
                data.insert(data.end(), piece->bytes.begin(), piece->bytes.end());
            else
                view = view.empty() ? piece->bytes
                                    : std::span(view.data(), view.size() + piece->bytes.size());
        }
        if (copy_data) {
            payload.storage.push_back(std::move(data));
            view = payload.storage.back();
        }
        payload.entries.push_back(PackedEntry{std::move((*entry)->metadata), view});
    }
    return payload;
}

}  // namespace

Result<ArchivePayload> read_archive(const std::filesystem::path& path) {
    return catch_out_of_memory([&]() -> Result<ArchivePayload> {
        MemoryBudget budget = MemoryBudget::for_operation();
        auto reader = PayloadReader::open(path, 0, nullptr, budget);
        if (!reader) return std::unexpected(std::move(reader.error()));
        auto payload = read_whole(**reader, ArchivePayload{}, true);
        if (!payload) return payload;
        if (auto valid = validate_metadata(payload->metadata); !valid)
            return std::unexpected(std::move(valid.error()));
        return payload;
    });
}

Result<ArchivePayload> decode_payload(GrowableBuffer decompressed) {
    return catch_out_of_memory([&]() -> Result<ArchivePayload> {
        MemoryBudget budget = MemoryBudget::for_operation();
        ArchivePayload payload;
        payload.decoded = std::move(decompressed);
        auto reader = PayloadReader::over(payload.decoded.bytes(), budget);
        return read_whole(*reader, std::move(payload), false);
    });
}

namespace {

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

Result<GrowableBuffer> decompress_payload(std::span<const std::byte> bytes) {
    return catch_out_of_memory([&]() -> Result<GrowableBuffer> {
        PayloadDecoder decoder;
        ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
        if (auto r = decoder.decode(in, true); !r) return std::unexpected(r.error());
        return decoder.finish();
    });
}

}  // namespace zembrix::archive
