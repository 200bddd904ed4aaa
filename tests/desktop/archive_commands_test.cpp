// pack, unpack, verify and inspect_archive through the router, on real files, with the
// progress events they send.
#include <gtest/gtest.h>

#include "archive/format.hpp"
#include "commands/archive_ops.hpp"
#include "commands/inspect.hpp"
#include "core/bytes.hpp"
#include "core/display_path.hpp"
#include "router_fixture.hpp"

namespace zembrix::desktop {
namespace {

using testing::error_text;
using testing::Event;
using testing::Json;
using testing::read_file;
using testing::RouterTest;
using testing::TempDir;
using testing::write_file;

// Paths are turned into text the same way for the arguments sent and the replies expected, so both
// sides of each comparison match.
std::string str(const std::filesystem::path& path) {
    return path.string();
}

// Each pair becomes a string member of a JSON object; a repeated key keeps the later value, since
// assignment through the index replaces it.
Json args(std::initializer_list<std::pair<const char*, std::string>> members) {
    Json json = Json::object();
    for (const auto& [key, value] : members) json[key] = value;
    return json;
}

// Builds the exact event a command should send: the payload is the text from the same
// progress_json the commands use, so events are compared as serialized text, key order and escapes
// included.
Event progress(std::uint64_t current, std::uint64_t total, const std::string& message) {
    return {"operation-progress", commands::progress_json({current, total, message}).dump()};
}

// Events as "<name> <payload>" lines, to compare in one go.
std::vector<std::string> lines(const std::vector<Event>& events) {
    // Comparing two vectors of strings makes gtest print both sequences on a mismatch, which shows
    // a missing, extra or reordered event at once.
    std::vector<std::string> out;
    for (const auto& event : events) out.push_back(event.name + " " + event.payload);
    return out;
}

// An archive whose payload is written exactly as given (sizes and digests are not checked).
void write_crafted_archive(const std::filesystem::path& path, archive::ArchivePayload& payload) {
    // A failed ASSERT here returns only from this helper, not from the calling test; the caller
    // then fails later when it reads the file.
    auto compressed = archive::encode_payload(payload);
    ASSERT_TRUE(compressed) << compressed.error().message();
    ASSERT_TRUE(archive::write_archive_file(path, *compressed));
}

// The entry paths of an archive in stored order.
std::vector<std::string> entry_paths(const std::filesystem::path& archive_path) {
    // EXPECT rather than ASSERT lets the helper still return; an unreadable archive gives an empty
    // list, which the callers' size checks then reject.
    auto payload = archive::read_archive(archive_path);
    EXPECT_TRUE(payload);
    std::vector<std::string> paths;
    if (payload)
        for (const auto& file : payload->metadata.files) paths.push_back(file.relative_path);
    return paths;
}

// Each test gets a fresh temporary folder; RouterTest supplies answer, call and the recording app
// whose events are checked.
class ArchiveCommandsTest : public RouterTest {
  protected:
    TempDir dir;
};

TEST(ProgressPayload, IsCompactWithExactIntegers) {
    EXPECT_EQ(commands::progress_json(
                  {18446744073709551615ull, 9007199254740993ull, "Packing \"a\\b\"\n\t\x01 ñ 日"})
                  .dump(),
              "{\"current\":18446744073709551615,\"total\":9007199254740993,"
              "\"message\":\"Packing \\\"a\\\\b\\\"\\n\\t\\u0001 ñ 日\"}");
    // Zero values and an empty message still write all three keys, in the order current, total,
    // message.
    EXPECT_EQ(commands::progress_json({0, 0, ""}).dump(),
              R"({"current":0,"total":0,"message":""})");
}

TEST_F(ArchiveCommandsTest, PackVerifyAndUnpackAFile) {
    const auto input = dir / "notes.txt";
    const auto output = dir / "notes.zorv";
    const auto destination = dir / "out";
    write_file(input, "hola mundo");

    // The reply echoes the output path as sent, while progress messages show the input through
    // display_path.
    EXPECT_EQ(answer("pack", args({{"input", str(input)}, {"output", str(output)}})),
              Json("Creado: " + str(output)));
    // A single file gives total 1: one event at 0 before it is packed and one at 1 after.
    EXPECT_EQ(lines(app->events()),
              lines(std::vector{progress(0, 1, "Packing " + display_path(input)),
                                progress(1, 1, "Packed " + display_path(input))}));
    ASSERT_TRUE(std::filesystem::exists(output));

    // A fresh RecordingApp starts the next command with an empty event list, so each command's
    // events are checked on their own.
    app = std::make_shared<testing::RecordingApp>();
    // Verify messages name the entry by its stored relative path, not by a display path.
    EXPECT_EQ(answer("verify", args({{"archive", str(output)}})), Json("Verificación correcta."));
    EXPECT_EQ(lines(app->events()), lines(std::vector{progress(0, 1, "Verifying notes.txt"),
                                                      progress(1, 1, "Verified notes.txt")}));

    app = std::make_shared<testing::RecordingApp>();
    // Extracting names the stored entry path; Extracted names the written file through
    // display_path.
    EXPECT_EQ(answer("unpack", args({{"archive", str(output)}, {"destination", str(destination)}})),
              Json("Extraído en: " + str(destination)));
    EXPECT_EQ(
        lines(app->events()),
        lines(std::vector{progress(0, 1, "Extracting notes.txt"),
                          progress(1, 1, "Extracted " + display_path(destination / "notes.txt"))}));
    EXPECT_EQ(read_file(destination / "notes.txt"), "hola mundo");
}

// Only the message prefixes are checked, so the order of a.txt and sub/b.txt within the archive is
// not pinned here; the counts must still go 0, 1, 1, 2 against a total of 2.
TEST_F(ArchiveCommandsTest, PackOfAFolderReportsEveryFileInOrder) {
    write_file(dir / "in" / "a.txt", "a");
    write_file(dir / "in" / "sub" / "b.txt", "bb");
    const auto output = dir / "in.zorv";
    EXPECT_EQ(answer("pack", args({{"input", str(dir / "in")}, {"output", str(output)}})),
              Json("Creado: " + str(output)));
    const auto events = app->events();
    // Two files, two events each.
    ASSERT_EQ(events.size(), 4u);
    const std::vector<std::pair<std::uint64_t, std::string>> expected = {
        {0, "Packing "}, {1, "Packed "}, {1, "Packing "}, {2, "Packed "}};
    for (std::size_t i = 0; i < events.size(); ++i) {
        // The payload is parsed so that current and total are compared as numbers.
        const Json payload = Json::parse(events[i].payload);
        EXPECT_EQ(events[i].name, "operation-progress");
        EXPECT_EQ(payload["current"], expected[i].first);
        EXPECT_EQ(payload["total"], 2);
        EXPECT_TRUE(payload["message"].get<std::string>().starts_with(expected[i].second))
            << payload;
    }
}

// With no files there is nothing to report: pack, verify and unpack all succeed and none sends an
// event.
TEST_F(ArchiveCommandsTest, EmptyFolderSendsNoEvent) {
    std::filesystem::create_directories(dir / "empty");
    const auto output = dir / "empty.zorv";
    EXPECT_EQ(answer("pack", args({{"input", str(dir / "empty")}, {"output", str(output)}})),
              Json("Creado: " + str(output)));
    EXPECT_EQ(answer("verify", args({{"archive", str(output)}})), Json("Verificación correcta."));
    // The destination is echoed as sent, trailing separator included.
    const std::string destination = str(dir / "restored") + "/";
    EXPECT_EQ(answer("unpack", args({{"archive", str(output)}, {"destination", destination}})),
              Json("Extraído en: " + destination));
    // The app is never replaced in this test, so this covers the events of all three commands.
    EXPECT_TRUE(app->events().empty());
}

// Each engine failure's reply is error_text of its outermost message. No event is sent, nothing
// new is created, and an existing output is left as it was.
TEST_F(ArchiveCommandsTest, EngineFailuresReachThePageAsTheirOutermostMessage) {
    write_file(dir / "in.txt", "x");
    write_file(dir / "exists.zorv", "old");
    write_file(dir / "text.zorv", "just some text");
    // A two-byte file is too short for the header read and fails with the short-read message. The
    // longer text file is read in full but rejected as a header.
    write_file(dir / "short.zorv", "ZO");
    struct Case {
        const char* command;
        Json args;
        std::string error;
    };
    // An empty input path leaves the message ending right after the colon.
    const std::vector<Case> cases = {
        {"pack", args({{"input", str(dir / "in.txt")}, {"output", str(dir / "exists.zorv")}}),
         "refusing to overwrite existing file: " + str(dir / "exists.zorv")},
        {"pack", args({{"input", ""}, {"output", str(dir / "new.zorv")}}),
         "input path does not exist: "},
        {"pack", args({{"input", str(dir / "nothing")}, {"output", str(dir / "new.zorv")}}),
         "input path does not exist: " + str(dir / "nothing")},
        {"verify", args({{"archive", str(dir / "missing.zorv")}}),
         "failed to open archive " + str(dir / "missing.zorv")},
        {"verify", args({{"archive", str(dir / "text.zorv")}}),
         "archive header is invalid or unsupported"},
        {"unpack", args({{"archive", str(dir / "short.zorv")}, {"destination", str(dir / "d")}}),
         "failed to fill whole buffer"},
        {"inspect_archive", args({{"archive", str(dir / "text.zorv")}}),
         "archive header is invalid or unsupported"},
        {"inspect_archive", args({{"archive", str(dir / "short.zorv")}}),
         "failed to fill whole buffer"},
        {"inspect_archive", args({{"archive", str(dir / "missing.zorv")}}),
         "failed to open archive " + str(dir / "missing.zorv")},
    };
    // Printing the arguments names the failing case.
    for (const auto& c : cases) EXPECT_EQ(answer(c.command, c.args), error_text(c.error)) << c.args;
    EXPECT_TRUE(app->events().empty());
    // The refusals happen before any output is written.
    EXPECT_FALSE(std::filesystem::exists(dir / "new.zorv"));
    EXPECT_EQ(read_file(dir / "exists.zorv"), "old");
}

// Entries are extracted in stored order. When the second target already exists, unpack stops with
// an error but keeps the first file it wrote.
TEST_F(ArchiveCommandsTest, UnpackStopsAtAnExistingTargetAndKeepsWhatItWrote) {
    write_file(dir / "in" / "one.txt", "1");
    write_file(dir / "in" / "two.txt", "2");
    const auto archive_path = dir / "in.zorv";
    ASSERT_EQ(answer("pack", args({{"input", str(dir / "in")}, {"output", str(archive_path)}})),
              Json("Creado: " + str(archive_path)));
    // The entry order is read back from the archive, so the test does not assume how pack orders
    // the files.
    const auto paths = entry_paths(archive_path);
    ASSERT_EQ(paths.size(), 2u);
    const auto destination = dir / "out";
    write_file(destination / paths[1], "already here");

    app = std::make_shared<testing::RecordingApp>();
    EXPECT_EQ(
        answer("unpack", args({{"archive", str(archive_path)}, {"destination", str(destination)}})),
        error_text("refusing to overwrite existing file: " + display_path(destination / paths[1])));
    // The second entry gets only its Extracting event at current 1, because the refusal comes
    // before any Extracted.
    EXPECT_EQ(lines(app->events()),
              lines(std::vector{progress(0, 2, "Extracting " + paths[0]),
                                progress(1, 2, "Extracted " + display_path(destination / paths[0])),
                                progress(1, 2, "Extracting " + paths[1])}));
    EXPECT_TRUE(std::filesystem::exists(destination / paths[0]));
    EXPECT_EQ(read_file(destination / paths[1]), "already here");
}

// The packed archive with the second entry's data changed; still decodes.
std::filesystem::path tampered_copy(const std::filesystem::path& packed,
                                    const std::filesystem::path& out) {
    // The first byte of the second entry's data has bit 0x20 flipped. The changed copy is added to
    // storage and the entry's data is set from it, so the encoded archive carries the altered
    // bytes while the metadata keeps the original digest.
    auto payload = archive::read_archive(packed);
    EXPECT_TRUE(payload);
    auto& entry = payload->entries.at(1);
    Bytes changed(entry.data.begin(), entry.data.end());
    changed.at(0) ^= std::byte{0x20};
    payload->storage.push_back(std::move(changed));
    entry.data = payload->storage.back();
    // write_crafted_archive recomputes nothing, so the stored digest no longer matches the data.
    write_crafted_archive(out, *payload);
    return out;
}

// Verify stops at the first mismatch: the first entry gets both its events, the second only
// Verifying, and the error names it by relative path.
TEST_F(ArchiveCommandsTest, VerifyReportsTheEntryWhoseDataChanged) {
    write_file(dir / "in" / "one.txt", "first");
    write_file(dir / "in" / "two.txt", "second");
    const auto packed = dir / "in.zorv";
    ASSERT_TRUE(answer("pack", args({{"input", str(dir / "in")}, {"output", str(packed)}})));
    const auto paths = entry_paths(packed);
    ASSERT_EQ(paths.size(), 2u);
    const auto tampered = tampered_copy(packed, dir / "tampered.zorv");

    app = std::make_shared<testing::RecordingApp>();
    EXPECT_EQ(answer("verify", args({{"archive", str(tampered)}})),
              error_text("archive hash mismatch for entry: " + paths[1]));
    EXPECT_EQ(lines(app->events()), lines(std::vector{progress(0, 2, "Verifying " + paths[0]),
                                                      progress(1, 2, "Verified " + paths[0]),
                                                      progress(1, 2, "Verifying " + paths[1])}));

    // Inspection lists the stored digests and does not notice.
    const auto inspected = answer("inspect_archive", args({{"archive", str(tampered)}}));
    // inspect_archive lists the stored metadata, so the tampered archive inspects the same as the
    // packed one.
    ASSERT_TRUE(inspected) << inspected.error();
    EXPECT_EQ((*inspected)["files"].size(), 2u);
    EXPECT_EQ(answer("inspect_archive", args({{"archive", str(packed)}})), inspected);
}

TEST_F(ArchiveCommandsTest, AFailingCommandDoesNotHoldUpAnother) {
    write_file(dir / "a.txt", "a");
    // call returns at once with a reply to wait on, so both commands are in flight together. The
    // missing archive's error must not delay the pack.
    auto failing = call("verify", args({{"archive", str(dir / "missing.zorv")}}));
    auto working =
        call("pack", args({{"input", str(dir / "a.txt")}, {"output", str(dir / "a.zorv")}}));
    EXPECT_EQ(failing.reply->wait(),
              error_text("failed to open archive " + str(dir / "missing.zorv")));
    EXPECT_EQ(working.reply->wait(), Json("Creado: " + str(dir / "a.zorv")));
}

// Closing the window must not cut an operation off: each holds the application's exit from
// its call until its job has ended; refused arguments let go of it by the refusal.
TEST_F(ArchiveCommandsTest, OperationsHoldTheExitUntilTheirJobHasEnded) {
    write_file(dir / "in" / "a.txt", "a");
    const auto packed = dir / "packed.zorv";
    ASSERT_EQ(answer("pack", args({{"input", str(dir / "in")}, {"output", str(packed)}})),
              Json("Creado: " + str(packed)));
    // A finished command leaves no hold on the exit.
    ASSERT_EQ(app->holds(), 0);

    // Each job waits in its first progress report until the test lets it go on.
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false, go = false;
    // Every emit runs this hook on the job's thread. It marks the job as inside, then blocks until
    // go is set; after that, later emits pass straight through.
    app->on_emit = [&] {
        std::unique_lock lock(mutex);
        inside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return go; });
    };
    const std::vector<std::pair<std::string, Json>> operations = {
        {"pack", args({{"input", str(dir / "in")}, {"output", str(dir / "again.zorv")}})},
        {"unpack", args({{"archive", str(packed)}, {"destination", str(dir / "out")}})},
        {"verify", args({{"archive", str(packed)}})},
    };
    // Both flags are cleared under the lock before each call, so the previous operation's go
    // cannot let the next job past its first report.
    for (const auto& [name, arguments] : operations) {
        {
            std::lock_guard lock(mutex);
            inside = go = false;
        }
        // The hold is already counted when call returns, before the job has started.
        auto running = call(name, arguments);
        // Taken with the call, before the task has even begun.
        EXPECT_EQ(app->holds(), 1) << name;
        {
            std::unique_lock lock(mutex);
            // The bounded wait turns a job that never reports into a failure instead of a hang.
            ASSERT_TRUE(changed.wait_for(lock, zembrix::testing::kPatience, [&] { return inside; }))
                << name;
        }
        // The job is paused inside its work here, so the hold must still be there.
        EXPECT_EQ(app->holds(), 1) << name;
        {
            std::lock_guard lock(mutex);
            go = true;
        }
        changed.notify_all();
        // By the time the reply arrives, the hold has been released.
        EXPECT_TRUE(running.reply->wait()) << name;
        EXPECT_EQ(app->holds(), 0) << name;
    }
    // Cleared so that later commands' emits do not touch this test's local mutex and flags.
    app->on_emit = nullptr;

    // {"input":"x"} lacks a required key for each command (output for pack, archive for unpack and
    // verify). The call is refused, and the hold taken with it is released by the refusal.
    for (const auto& name : {"pack", "unpack", "verify"}) {
        EXPECT_FALSE(answer(name, args({{"input", "x"}}))) << name;
        EXPECT_EQ(app->holds(), 0) << name;
    }
}

// --- inspect_archive ---

archive::Digest digest_starting(std::uint8_t first) {
    // The first byte is the given value, the last is 0x0f and the rest are zero. For 0xab the hex
    // text is "ab", 60 zeros, then "0f".
    archive::Digest digest{};
    digest[0] = std::byte{first};
    digest[31] = std::byte{0x0f};
    return digest;
}

// The inspection writes the keys in the order version, algorithm, original_size, compressed_size,
// files. Each file shows only path, size and sha256; the third member, set for the first file and
// empty for the second, appears in neither.
TEST_F(ArchiveCommandsTest, InspectWritesTheStoredMetadataByteForByte) {
    archive::ArchivePayload payload;
    // Two data buffers: "ab" for the first file and an empty one for "empty".
    payload.storage.push_back({std::byte{'a'}, std::byte{'b'}});
    payload.storage.push_back({});
    // A file's size is its data's length; the stored total may be anything, and is written
    // with all its digits.
    payload.metadata.original_size = 18446744073709551615ull;
    payload.metadata.files = {
        {"dir/\"quoted\" back\\slash ñandú.txt", 2, 1700000000, digest_starting(0xab)},
        {"empty", 0, std::nullopt, archive::Digest{}},
    };
    // Each entry pairs a file's metadata with the storage buffer holding its data.
    payload.entries = {{payload.metadata.files[0], payload.storage[0]},
                       {payload.metadata.files[1], payload.storage[1]}};
    const auto path = dir / "crafted.zorv";
    write_crafted_archive(path, payload);

    const std::string zeros(62, '0');
    // compressed_size is read from payload after the write rather than given as a literal. In the
    // path, the quote and backslash are escaped while ñ is written raw.
    const std::string expected =
        R"({"version":1,"algorithm":"ZSTD","original_size":18446744073709551615,)"
        R"("compressed_size":)" +
        std::to_string(payload.metadata.compressed_size) +
        R"(,"files":[{"path":"dir/\"quoted\" back\\slash ñandú.txt","size":2,)"
        R"("sha256":"ab)" +
        std::string(60, '0') +
        R"(0f"},)"
        R"({"path":"empty","size":0,"sha256":")" +
        std::string(64, '0') + R"("}]})";
    // Inspecting twice gives identical text and sends no progress events.
    const auto first = answer("inspect_archive", args({{"archive", str(path)}}));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->dump(), expected);
    const auto second = answer("inspect_archive", args({{"archive", str(path)}}));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->dump(), first->dump());
    EXPECT_TRUE(app->events().empty());
}

// An archive packed from an empty folder inspects with an empty files array, an original_size of
// 0, and files as the last key.
TEST_F(ArchiveCommandsTest, InspectOfAnEmptyFolderArchive) {
    std::filesystem::create_directories(dir / "empty");
    const auto output = dir / "empty.zorv";
    ASSERT_TRUE(answer("pack", args({{"input", str(dir / "empty")}, {"output", str(output)}})));
    const auto result = answer("inspect_archive", args({{"archive", str(output)}}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["files"], Json::array());
    EXPECT_EQ((*result)["original_size"], 0);
    EXPECT_TRUE(result->dump().ends_with(R"(,"files":[]})"));
}

}  // namespace
}  // namespace zembrix::desktop
