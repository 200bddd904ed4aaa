// The .zorv byte layout, the compressed-size fixed point, and every failure of the reader.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zstd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <iterator>
#include <optional>

#include "archive/format.hpp"
#include "core/hex.hpp"
#include "platform/memory.hpp"
#include "temp_dir.hpp"
#include "zstd_frame.hpp"

namespace zembrix::archive {
namespace {

using testing::append_raw_frame;
using testing::raw_frame;
using testing::skippable_frame;
using testing::TempDir;

// Views the string's characters as bytes without copying, so the view is valid only while the
// string lives.
std::span<const std::byte> as_bytes(std::string_view s) {
    return std::as_bytes(std::span(s));
}

// Copies the bytes into a std::string so assertions can compare them and print them on failure.
std::string to_string(std::span<const std::byte> b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// A payload owning its entries' bytes, built the way pack builds one.
ArchivePayload make_payload(const std::vector<std::pair<std::string, std::string>>& files,
                            std::optional<std::int64_t> time = 1700000000) {
    // Each file's content is copied into p.storage and its entry refers to that copy;
    // original_size is the sum of the contents, and the file list is built from the entries
    // afterwards.
    ArchivePayload p;
    for (const auto& [path, content] : files) {
        Bytes data(content.size());
        std::memcpy(data.data(), content.data(), content.size());
        p.storage.push_back(std::move(data));
        FileMetadata f{path, content.size(), time, {}};
        // Only the digest's first byte is set, and the {} above zeroes the rest, so the layout
        // tests can predict all 32 digest bytes.
        f.sha256[0] = std::byte{0xAB};
        p.entries.push_back({f, p.storage.back()});
        p.metadata.original_size += content.size();
    }
    p.metadata.files = file_list_from_entries(p.entries);
    return p;
}

std::string le64(std::uint64_t v) {
    // Least significant byte first, e.g. le64(3) is "\x03" followed by seven zero bytes.
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

// Writes "ZORV", version 1 and the zstd frame of `raw` as an archive file.
std::filesystem::path archive_of_raw(const TempDir& dir, std::string_view raw) {
    // Every call writes the same name, so each case overwrites the file of the one before it.
    const auto path = dir / "a.zorv";
    testing::write_file(path, std::string("ZORV\x01\x00", 6) + testing::zstd_frame(raw));
    return path;
}

std::string error_of(const std::filesystem::path& path) {
    // Only the top-level message is kept, and success becomes "ok", so a table of cases can
    // compare one string each.
    auto r = read_archive(path);
    return r ? std::string("ok") : r.error().message();
}

// 46 = version 2 + algorithm length 8 + "ZSTD" 4 + original size 8 + compressed size 8 + file
// count 8 + entry count 8. With one file, each file record is 8 + 5 ("hello") + 8 + 1 + 8 (time) +
// 32 = 62, so 46 + 62 + 62 + 8 + 3 ("abc") = 181.
TEST(Encoding, ExactSizesOfTheExamples) {
    auto one = make_payload({{"a.txt", "abc"}});
    // The path is renamed in both places because make_payload built the file list from the entries
    // before this change.
    one.metadata.files[0].relative_path = "hello";
    one.entries[0].metadata.relative_path = "hello";
    EXPECT_EQ(encoded_size(one), 181u);
    EXPECT_EQ(encode_records(one).size(), 181u);
    ArchivePayload empty;
    EXPECT_EQ(encoded_size(empty), 46u);
    EXPECT_EQ(encode_records(empty).size(), 46u);
}

TEST(Encoding, FieldByFieldLayout) {
    auto p = make_payload({{"d/x", "hi"}}, std::nullopt);
    p.metadata.compressed_size = 0x0102;
    std::string digest(32, '\0');
    digest[0] = '\xAB';
    const std::string file = le64(3) + "d/x" + le64(2) + std::string(1, '\0') + digest;
    // After the version and the length-prefixed algorithm come original size 2, the compressed
    // size, one file record, one entry (the same record), and the data length and bytes. An absent
    // time encodes as a zero tag with no value.
    const std::string expected = std::string("\x01\x00", 2) + le64(4) + "ZSTD" + le64(2) +
                                 le64(0x0102) + le64(1) + file + le64(1) + file + le64(2) + "hi";
    EXPECT_EQ(to_string(encode_records(p)), expected);

    // Only the entry's time changes, and a tag of 1 followed by the time's two's-complement bytes
    // must appear somewhere in the output.
    p.entries[0].metadata.modified_unix_seconds = -1;
    const std::string with_time = to_string(encode_records(p));
    EXPECT_NE(with_time.find(std::string("\x01") + le64(static_cast<std::uint64_t>(-1))),
              std::string::npos);
}

// The compressed size is stored inside the data it measures; encode_payload writes it into p, and
// it must equal the final compressed length.
TEST(Encoding, FixedPointStoresTheRealLength) {
    auto p = make_payload({{"a.txt", std::string(100000, 'x')}, {"b/c.bin", "12345"}});
    auto compressed = encode_payload(p);
    ASSERT_TRUE(compressed) << compressed.error().message();
    EXPECT_EQ(p.metadata.compressed_size, compressed->size());

    TempDir dir;
    // The parent directories "new/sub" do not exist yet, so the writer must create them.
    ASSERT_TRUE(write_archive_file(dir / "new/sub/x.zorv", *compressed));
    auto back = read_archive(dir / "new/sub/x.zorv");
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->metadata, p.metadata);
    ASSERT_EQ(back->entries.size(), 2u);
    EXPECT_EQ(to_string(back->entries[0].data), std::string(100000, 'x'));
    EXPECT_EQ(to_string(back->entries[1].data), "12345");
    EXPECT_EQ(back->entries[1].metadata.relative_path, "b/c.bin");
    // The extra 6 bytes are "ZORV" and the two-byte version in front of the compressed bytes.
    EXPECT_EQ(std::filesystem::file_size(dir / "new/sub/x.zorv"), compressed->size() + 6);
}

TEST(Encoding, EmptyArchiveRoundTrips) {
    ArchivePayload p;
    auto compressed = encode_payload(p);
    ASSERT_TRUE(compressed);
    TempDir dir;
    ASSERT_TRUE(write_archive_file(dir / "e.zorv", *compressed));
    auto back = read_archive(dir / "e.zorv");
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->metadata.files.empty());
    EXPECT_TRUE(back->entries.empty());
}

// The 1000 bytes already there must not survive past the shorter new contents.
TEST(Writer, TruncatesAnExistingFile) {
    TempDir dir;
    testing::write_file(dir / "x.zorv", std::string(1000, 'q'));
    const std::string body = "payload";
    ASSERT_TRUE(write_archive_file(dir / "x.zorv", as_bytes(body)));
    EXPECT_EQ(testing::read_file(dir / "x.zorv"), std::string("ZORV\x01\x00", 6) + body);
}

TEST(Writer, AnArchiveItCouldNotWriteWholeIsRemoved) {
    TempDir dir;
    const std::string body(100000, 'z');
    // A file-size limit makes the system refuse writes beyond it.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // SIGXFSZ is ignored so that writing past the limit makes the write call fail with an error
    // instead of ending the test process.
    auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    limited.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // Both writes run while the 4096-byte limit is in force, and the limit and handler are
    // restored before any assertion, so a failed ASSERT cannot leave the limit on later tests.
    auto created = write_archive_file(dir / "new.zorv", as_bytes(body), ExistingFile::Refuse);
    testing::write_file(dir / "old.zorv", "older");
    auto truncated = write_archive_file(dir / "old.zorv", as_bytes(body));
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), Error("failed to write " + (dir / "new.zorv").string(),
                                     {"File too large (os error 27)"}));
    // symlink_status is used so that even a dangling link left at that name would count as
    // something left behind.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "new.zorv")));
    // Nor is anything left beside it under another name.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
    // A file that was there before is not the writer's to remove.
    ASSERT_FALSE(truncated);
    // The existing file keeps the 4096 bytes written before the limit stopped the write: it is
    // truncated and partly rewritten, but not deleted.
    EXPECT_EQ(std::filesystem::file_size(dir / "old.zorv"), 4096u);
}

// The parent path is a regular file, so opening fails with ENOTDIR, and the error is the bare
// system message with no "failed to write" wrapper and no causes.
TEST(Writer, ReportsTheSystemErrorWithoutContext) {
    TempDir dir;
    testing::write_file(dir / "file", "x");
    auto r = write_archive_file(dir / "file/below.zorv", std::span<const std::byte>{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Not a directory (os error 20)");
    EXPECT_TRUE(r.error().causes().empty());
}

struct HeaderCase {
    std::string file;
    std::string error;
};

// The cases show the order of checks. Fewer than four bytes, or five, fail to fill. A four-byte
// "ZORX" is already rejected, so the magic is checked before the version is read. The version is
// read little-endian, so "\xFF\xFF" reports 65535. A header with nothing after it reaches zstd and
// gets "incomplete frame".
TEST(Reader, HeaderChecksInOrder) {
    const std::string frame = testing::zstd_frame("x");
    const std::vector<HeaderCase> cases = {
        {"", "failed to fill whole buffer"},
        {"ZOR", "failed to fill whole buffer"},
        {"ZORV\x01", "failed to fill whole buffer"},
        {"ZORX\x01\x00" + frame, "archive header is invalid or unsupported"},
        {"ZORX\x09\x09", "archive header is invalid or unsupported"},
        {"ZORX", "archive header is invalid or unsupported"},
        {std::string("ZORV\x02\x00", 6) + "garbage", "archive version 2 is not supported"},
        {"ZORV\xFF\xFF", "archive version 65535 is not supported"},
        {std::string("ZORV\x01\x00", 6), "incomplete frame"},
        {std::string("ZORV\x01\x00", 6) + "not zstd at all", "Unknown frame descriptor"},
        {std::string("ZORV\x01\x00", 6) + frame.substr(0, frame.size() - 2), "incomplete frame"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        testing::write_file(dir / "h.zorv", c.file);
        // The file's contents are printed on failure, so a failing case can be identified.
        EXPECT_EQ(error_of(dir / "h.zorv"), c.error) << testing::read_file(dir / "h.zorv");
    }
}

// Unlike the writer's error, an open failure is wrapped: the message names the archive path, and
// the system error is its only cause.
TEST(Reader, MissingFileNamesTheArchiveAndTheSystemError) {
    TempDir dir;
    auto r = read_archive(dir / "none.zorv");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "failed to open archive " + (dir / "none.zorv").string());
    EXPECT_EQ(r.error().causes(),
              (std::vector<std::string>{"No such file or directory (os error 2)"}));
}

// Opening a directory succeeds and the first read fails, so the bare read error comes back with no
// "failed to open" wrapper.
TEST(Reader, AFolderFailsWithTheReadError) {
    TempDir dir;
    EXPECT_EQ(error_of(dir.path()), "Is a directory (os error 21)");
}

// Returns the uncompressed record bytes of a one-file payload, so each test can vary the path,
// algorithm or version while the rest stays well-formed.
std::string valid_raw(std::string_view path = "p", std::string_view algorithm = "ZSTD",
                      std::uint16_t version = 1) {
    auto p = make_payload({{std::string(path), "data"}});
    p.metadata.algorithm = algorithm;
    p.metadata.version = version;
    return to_string(encode_records(p));
}

TEST(Reader, PayloadFailures) {
    const std::string good = valid_raw();
    // Offsets into `good`: files section starts at 34 + 4 = 38 (count), first path length at 38
    // + 8.
    const std::size_t files_count = 2 + 8 + 4 + 8 + 8;
    // The time tag's offset is 30 + 8 (count) + 8 (path length) + 1 ("p") + 8 (size) = 55; writing
    // 2 there makes it neither of the two tags that FieldByFieldLayout shows.
    const std::size_t tag = files_count + 8 + 8 + 1 + 8;  // path len, "p", size
    std::string bad_tag = good;
    bad_tag[tag] = '\x02';
    // A count of all ones followed by nothing, and a path length of 2^62 with no text after it,
    // both end in end of file, the same error as a plain truncation.
    std::string huge_count = good.substr(0, files_count) + le64(~0ull);
    std::string huge_text = good.substr(0, files_count) + le64(1) + le64(1ull << 62);
    std::string truncated = good.substr(0, good.size() - 1);

    // Bytes after the last record are ignored. The UTF-8 errors give the index of the first bad
    // byte within the path. The algorithm comparison is case-sensitive, and the metadata checks
    // still run after a successful decode.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {good, "ok"},
        {good + "trailing bytes", "ok"},
        {bad_tag, "tag for enum is not valid, found 2"},
        {huge_count, "io error: unexpected end of file"},
        {huge_text, "io error: unexpected end of file"},
        {truncated, "io error: unexpected end of file"},
        {std::string("\x01", 1), "io error: unexpected end of file"},
        {valid_raw("a\xFF"),
         "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 1"},
        {valid_raw("ok\xE2\x82"),
         "string is not valid utf8: incomplete utf-8 byte sequence from index 2"},
        {valid_raw("p", "zstd"), "archive header is invalid or unsupported"},
        {valid_raw("p", "ZSTD", 2), "archive version 2 is not supported"},
    };
    TempDir dir;
    for (const auto& [raw, error] : cases)
        EXPECT_EQ(error_of(archive_of_raw(dir, raw)), error) << error;
}

// The reader does not check the metadata against the entries: a duplicated file-list record, a
// wrong original size and an arbitrary compressed size all come back exactly as stored.
TEST(Reader, FilesAndEntriesAreNotComparedNorSizesChecked) {
    auto p = make_payload({{"a", "1"}, {"b", "2"}});
    p.metadata.files.push_back(p.metadata.files[0]);
    p.metadata.original_size = 999;
    p.metadata.compressed_size = 12345;
    TempDir dir;
    auto back = read_archive(archive_of_raw(dir, to_string(encode_records(p))));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->metadata.files.size(), 3u);
    EXPECT_EQ(back->entries.size(), 2u);
    EXPECT_EQ(back->metadata.compressed_size, 12345u);
}

// The records are split at byte 10 across two independent frames, and the reader joins their
// output into one payload.
TEST(Reader, ConcatenatedFramesDecodeAsOnePayload) {
    const std::string raw = valid_raw();
    TempDir dir;
    const auto path = dir / "multi.zorv";
    testing::write_file(path, std::string("ZORV\x01\x00", 6) +
                                  testing::zstd_frame(raw.substr(0, 10)) +
                                  testing::zstd_frame(raw.substr(10)));
    EXPECT_EQ(error_of(path), "ok");
}

TEST(Reader, FramesDecodeWhereverTheirHeadersFallInTheReads) {
    // The reader takes the file a MiB at a time.
    constexpr std::size_t kRead = 1 << 20;
    std::string data(1536 * 1024, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 977);
    const std::string raw = to_string(encode_records(make_payload({{"big.bin", data}})));
    struct Layout {
        const char* name;
        bool first_declared, second_declared, skippable_between;
    };
    const Layout layouts[] = {
        {"both declared", true, true, false},
        {"second of unknown size", true, false, false},
        {"first of unknown size", false, true, false},
        {"a skippable frame between", true, true, true},
    };
    TempDir dir;
    for (const Layout& layout : layouts) {
        for (std::size_t before_end = 0; before_end <= 18; ++before_end) {
            SCOPED_TRACE(std::string(layout.name) + ", " + std::to_string(before_end));
            const std::string between = layout.skippable_between ? skippable_frame("pad") : "";
            // The second frame (or the skippable one) begins `before_end` bytes before the
            // first read ends; its header is at most 14 bytes, its first block's 3 more.
            // The first frame has eight blocks, so its length follows its content byte for byte.
            const std::size_t header = 6 + (layout.first_declared ? 8 : 0);
            // Worked example, first size declared and before_end 0: header = 14, head = 1048576 -
            // 0 - 6 - 14 - 24 = 1048532, so 6 + 14 + 24 + 1048532 puts the first frame's end
            // exactly at the 1 MiB read boundary.
            const std::size_t head = kRead - before_end - 6 - header - 8 * 3;
            // A declared size stores the frame's content length in its header; nullopt leaves the
            // size unknown, so the reader must find the frame's end from its blocks.
            const auto size = [](bool declared, std::size_t n) {
                return declared ? std::optional<std::uint64_t>(n) : std::nullopt;
            };
            std::string file("ZORV\x01\x00", 6);
            file.reserve(raw.size() + 1024);
            append_raw_frame(file, std::string_view(raw).substr(0, head),
                             size(layout.first_declared, head));
            // This check confirms the arithmetic above, so every before_end from 0 to 18 really
            // lands the next frame's start that many bytes before the first read ends.
            ASSERT_EQ(file.size(), kRead - before_end);
            file += between;
            append_raw_frame(file, std::string_view(raw).substr(head),
                             size(layout.second_declared, raw.size() - head));
            testing::write_file(dir / "split.zorv", file);
            auto back = read_archive(dir / "split.zorv");
            ASSERT_TRUE(back) << back.error().message();
            ASSERT_EQ(back->entries.size(), 1u);
            // The data is compared byte for byte, since a split at the read boundary could drop or
            // repeat bytes without changing the length.
            EXPECT_TRUE(std::ranges::equal(back->entries[0].data, std::as_bytes(std::span(data))));
        }
    }
}

TEST(Reader, MeetsTheErrorsOfTheWholeDecompression) {
    // The reader decodes block by block what decompress_payload decodes whole: hostile frames
    // end in the same error in both.
    const std::string raw =
        to_string(encode_records(make_payload({{"a.bin", std::string(300 * 1024, 'y')}})));
    // The first two frames declare one byte fewer and one byte more than they hold; the last has
    // only a skippable frame and no data frame.
    const std::vector<std::pair<const char*, std::string>> frames = {
        {"a frame holding more than it declares", raw_frame(raw, raw.size() - 1)},
        {"a frame holding less than it declares", raw_frame(raw, raw.size() + 1)},
        {"a frame cut short", raw_frame(raw, raw.size()).substr(0, 1000)},
        {"bytes that are no frame", "not a frame at all"},
        {"a frame then bytes that are no frame", raw_frame(raw, raw.size()) + "tail"},
        {"a skippable frame alone", skippable_frame("pad")},
    };
    TempDir dir;
    for (const auto& [name, frame] : frames) {
        SCOPED_TRACE(name);
        testing::write_file(dir / "x.zorv", std::string("ZORV\x01\x00", 6) + frame);
        auto whole = decompress_payload(as_bytes(frame));
        // If whole decompression succeeds, as it can for trailing "tail", the expected error is
        // the one from decoding the records instead.
        const std::string expected =
            whole ? decode_payload(std::move(*whole)).error().message() : whole.error().message();
        auto read = read_archive(dir / "x.zorv");
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message(), expected);
    }
}

// Content of only 300 KiB is used with a window log of 28, so the refusal comes from the window
// alone, both with and without a declared size.
TEST(Reader, AFrameWithAWindowBeyond128MiBIsRefusedAsZstdRefusesIt) {
    // Whatever its header says the frame holds: the reader never takes room of a size an
    // archive declares.
    std::string data(300 * 1024, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + i / 511);
    const std::string raw = to_string(encode_records(make_payload({{"wide.bin", data}})));
    TempDir dir;
    for (const bool declared : {true, false}) {
        SCOPED_TRACE(declared ? "declared" : "of unknown size");
        std::string file("ZORV\x01\x00", 6);
        append_raw_frame(file, raw,
                         declared ? std::optional<std::uint64_t>(raw.size()) : std::nullopt, 0, 28);
        testing::write_file(dir / "wide.zorv", file);
        auto back = read_archive(dir / "wide.zorv");
        ASSERT_FALSE(back);
        EXPECT_EQ(back.error().message(), "Frame requires too much memory for decoding");
    }
}

// The 300 KiB content comes in frames that declare one byte fewer and one byte more than they
// hold.
TEST(Decompress, FramesThatLieAboutTheirSizeFailWithoutOverrunningTheirRoom) {
    const std::string content(300 * 1024, 'x');
    const std::string shorter = raw_frame(content, content.size() - 1);
    const std::string longer = raw_frame(content, content.size() + 1);
    // Decoded straight into the declared room: a frame holding more stops at its end.
    EXPECT_EQ(decompress_payload(as_bytes(shorter)).error().message(),
              "Destination buffer is too small");
    EXPECT_EQ(decompress_payload(as_bytes(longer)).error().message(), "Data corruption detected");
    // Growing room for a frame of unknown size keeps what was decoded before it grew.
    const std::string grown = raw_frame("end", std::nullopt, std::uint64_t{100} << 20);
    auto out = decompress_payload(as_bytes(grown));
    ASSERT_TRUE(out) << out.error().message();
    ASSERT_EQ(out->bytes().size(), (std::uint64_t{100} << 20) + 3);
    EXPECT_EQ(to_string(out->bytes().last(3)), "end");
    EXPECT_TRUE(std::ranges::all_of(out->bytes().first(out->bytes().size() - 3),
                                    [](std::byte b) { return b == std::byte{0}; }));
}

// The frame holds only 64 bytes but declares 1 GiB more than the memory reported free, so the
// error must come from the declared size, before anything is decoded.
TEST(Decompress, APayloadLargerThanTheFreeMemoryIsRefusedAtOnce) {
    // Less than the address space allows, more than the memory and swap left: reserved and
    // decoded, it would end with the kernel stopping the process.
    const auto available = platform::memory_available();
    ASSERT_TRUE(available);
    const std::uint64_t declared = *available + (std::uint64_t{1} << 30);
    const std::string frame = raw_frame(std::string(64, 'x'), declared);
    // The cause names the declared byte count, which the test rebuilds from the same sum.
    EXPECT_EQ(decompress_payload(as_bytes(frame)).error(),
              Error("out of memory", {"the archive's payload of " + std::to_string(declared) +
                                      " bytes does not fit in memory"}));
}

TEST(Decompress, ErrorsAndSuccess) {
    // Empty input gets zstd's "incomplete frame", the same as a header with no frame in
    // Reader.HeaderChecksInOrder.
    EXPECT_EQ(decompress_payload({}).error().message(), "incomplete frame");
    // A frame that declares more than any machine could hold is refused before it is read.
    const std::string huge = std::string("\x28\xB5\x2F\xFD\xC0\x58", 6) + le64(1ull << 60) +
                             std::string("\x01\x00\x00", 3);
    // The declared size is 2^60, which the cause spells out as 1152921504606846976 bytes; the
    // refusal needs only the frame header.
    EXPECT_EQ(decompress_payload(as_bytes(huge)).error(),
              Error("out of memory",
                    {"the archive's payload of 1152921504606846976 bytes does not fit in memory"}));
    const std::string frame = testing::zstd_frame("hello");
    auto out = decompress_payload(as_bytes(frame));
    ASSERT_TRUE(out);
    EXPECT_EQ(to_string(out->bytes()), "hello");
}

// Default metadata passes. When both fields are wrong, only the version error is reported; fixing
// the version then exposes the lowercase algorithm.
TEST(Validate, VersionFirstThenAlgorithm) {
    ArchiveMetadata m;
    EXPECT_TRUE(validate_metadata(m));
    m.algorithm = "zstd";
    m.version = 3;
    EXPECT_EQ(validate_metadata(m).error().message(), "archive version 3 is not supported");
    m.version = 1;
    EXPECT_EQ(validate_metadata(m).error().message(), "archive header is invalid or unsupported");
}

}  // namespace
}  // namespace zembrix::archive
