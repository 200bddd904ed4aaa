// The first read: workers take runs of consecutive files in walk order (folders then open about
// once per run), read each to its end, hash it and fingerprint it; small files are read straight
// into blocks that keep them for the second pass.
#include "archive/first_read.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>
#include <system_error>

#include "archive/digest.hpp"

namespace zembrix::archive {
namespace {

constexpr std::array<std::byte, kFingerprintChunk> kZeros{};

}  // namespace

struct FirstReads::Reader {
    explicit Reader(const Collection& walked) : folders(walked.input, walked.folders) {
        buffer.resize(kFingerprintChunk);
    }
    FolderChain folders;
    Bytes buffer;
    Sha256 sha256;
    FingerprintStream fingerprint;
    std::byte* block = nullptr;
    std::size_t block_left = 0;
};

FirstReads::FirstReads(const Collection& walked, std::size_t keep)
    : walked_(walked),
      reads_(walked.files.size()),
      done_(std::make_unique<std::atomic<bool>[]>(walked.files.size())),
      keep_left_(static_cast<std::int64_t>(keep)) {
    const std::size_t threads = std::min<std::size_t>(
        std::max(1u, std::thread::hardware_concurrency()), walked.files.size());
    for (std::size_t t = 0; t < threads; ++t) {
        try {
            workers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            break;
        }
    }
    // Short of memory for even one thread: the operation ends in "out of memory".
    if (threads > 0 && workers_.empty()) throw std::bad_alloc();
}

FirstReads::~FirstReads() {
    stop();
    for (std::thread& worker : workers_) worker.join();
}

void FirstReads::stop() {
    stopping_ = true;
}

void FirstReads::work() {
    std::optional<Reader> reader;
    try {
        reader.emplace(walked_);
    } catch (const std::bad_alloc&) {
    }
    const std::size_t n = walked_.files.size();
    // Files are taken one at a time, in walk order: a large file keeps its worker while the
    // others go on with the files after it.
    for (std::size_t i = next_.fetch_add(1); i < n && !stopping_; i = next_.fetch_add(1)) {
        if (reader) {
            try {
                read_file(i, *reader);
            } catch (const std::bad_alloc&) {
                (void)reader->fingerprint.finish();
                reads_[i].failure =
                    platform::ReadFailure{platform::ReadFailure::Step::Memory, ENOMEM};
            }
        } else {
            reads_[i].failure = platform::ReadFailure{platform::ReadFailure::Step::Memory, ENOMEM};
        }
        {
            std::lock_guard lock(mutex_);
            done_[i] = true;
        }
        // Only the packing thread waits, for a file and the one a batch after it.
        if (awaited_.load() == i || awaited_last_.load() == i) changed_.notify_one();
    }
}

void FirstReads::read_file(std::size_t i, Reader& reader) {
    using platform::ReadFailure;
    const WalkedFile& walked_file = walked_.files[i];
    const auto failed = [&](ReadFailure failure) {
        (void)reader.fingerprint.finish();
        reads_[i].failure = failure;
    };
    auto file = open_collected(walked_, walked_file, reader.folders);
    if (!file) return failed(file.error());

    FirstRead& read = reads_[i];
    read.modified_unix_seconds = file->modified_unix_seconds();
    reader.sha256.start();
    std::uint64_t size = 0;
    const auto take = [&](std::span<const std::byte> bytes) {
        reader.sha256.update(bytes);
        reader.fingerprint.update(bytes);
        size += bytes.size();
    };
    // A small file is read into the room that keeps it, with one byte more than its size to
    // see its end; one that grew meanwhile goes on as a large one.
    const std::int64_t hint = file->size_hint();
    const auto room = static_cast<std::size_t>(std::max<std::int64_t>(hint, 0)) + 1;
    if (hint >= 0 && static_cast<std::size_t>(hint) <= kLargestKept &&
        keep_left_.fetch_sub(static_cast<std::int64_t>(room)) >= static_cast<std::int64_t>(room)) {
        if (reader.block_left < room) {
            auto block = std::make_unique_for_overwrite<std::byte[]>(kKeepBlock);
            reader.block = block.get();
            reader.block_left = kKeepBlock;
            std::lock_guard lock(mutex_);
            kept_blocks_.push_back(std::move(block));
        }
        auto got = file->read_some(std::span(reader.block, room));
        if (!got) return failed(ReadFailure{ReadFailure::Step::Read, got.error()});
        take(std::span(reader.block, *got));
        keep_left_.fetch_add(static_cast<std::int64_t>(room - *got));
        if (*got < room) {
            read.kept = reader.block;
            reader.block += *got;
            reader.block_left -= *got;
        }
    } else if (hint >= 0 && static_cast<std::size_t>(hint) <= kLargestKept) {
        keep_left_.fetch_add(static_cast<std::int64_t>(room));
    }
    if (!read.kept) {
        // The system's own files report no size and may read differently the next time:
        // such a file is kept whole from its one read.
        Bytes* whole = nullptr;
        if (hint == 0) {
            std::lock_guard lock(mutex_);
            whole = &kept_whole_.emplace_back(reader.block, reader.block + size);
        }
        // A large file's holes are hashed as the zeros they read as, without reading them:
        // reading them would fill the page cache with zeros.
        bool holes = hint >= static_cast<std::int64_t>(kFingerprintChunk);
        for (;;) {
            if (holes) {
                auto data = file->next_data(size);
                if (!data) {
                    holes = false;  // the file system does not tell; it is read as it is
                } else {
                    const std::uint64_t end = *data ? **data : file->current_size().value_or(size);
                    for (; size < end;) {
                        const auto zeros = std::min<std::uint64_t>(end - size, kZeros.size());
                        take(std::span(kZeros.data(), static_cast<std::size_t>(zeros)));
                    }
                    if (!*data) break;
                }
            }
            auto got = file->read_at(size, reader.buffer);
            if (!got) return failed(ReadFailure{ReadFailure::Step::Read, got.error()});
            if (*got == 0) break;
            const std::span<const std::byte> bytes(reader.buffer.data(), *got);
            take(bytes);
            if (whole) whole->insert(whole->end(), bytes.begin(), bytes.end());
        }
        if (whole && !whole->empty()) read.kept = whole->data();
    }
    read.size = size;
    read.sha256 = reader.sha256.finish();
    read.fingerprint = reader.fingerprint.finish();
}

std::expected<const FirstRead*, platform::ReadFailure> FirstReads::take(std::size_t i) {
    std::unique_lock lock(mutex_);
    if (!done_[i]) {
        // Waking the packing thread for each small file would cost more than reading it: it
        // waits for a batch of them, which its reports then go through at once.
        const std::size_t last = std::min(i + kBatch, walked_.files.size()) - 1;
        awaited_ = i;
        awaited_last_ = last;
        changed_.wait(lock, [&] { return done_[i].load() && done_[last].load(); });
    }
    if (reads_[i].failure) return std::unexpected(*reads_[i].failure);
    return &reads_[i];
}

}  // namespace zembrix::archive
