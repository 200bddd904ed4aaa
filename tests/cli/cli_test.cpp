// zembrix_cli as users run it: exit codes, exact standard output and error for help, version,
// usage errors, failures, and a whole pack / info / verify / unpack session.
#include <gtest/gtest.h>

#include <csignal>
#include <iterator>

#include "run_program.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace zembrix::testing {
namespace {

namespace fs = std::filesystem;

// Expected standard output, byte for byte, of the top-level help; the lone "--" case expects this
// same text on standard error instead.
const std::string top_help =
    "Pack smarter with the .zorv archive format.\n"
    "\n"
    "Usage: zembrix_cli <COMMAND>\n"
    "\n"
    "Commands:\n"
    "  pack    Compress a file or folder into a .zorv archive\n"
    "  unpack  Extract a .zorv archive into a destination folder\n"
    "  info    Show archive metadata\n"
    "  verify  Validate headers, compressed data and SHA-256 hashes\n"
    "  help    Print this message or the help of the given subcommand(s)\n"
    "\n"
    "Options:\n"
    "  -h, --help     Print help\n"
    "  -V, --version  Print version\n";

const std::string verify_help =
    "Validate headers, compressed data and SHA-256 hashes\n"
    "\n"
    "Usage: zembrix_cli verify <ARCHIVE>\n"
    "\n"
    "Arguments:\n"
    "  <ARCHIVE>  Archive to verify\n"
    "\n"
    "Options:\n"
    "  -h, --help  Print help\n";

const std::string pack_help =
    "Compress a file or folder into a .zorv archive\n"
    "\n"
    "Usage: zembrix_cli pack <INPUT> <OUTPUT>\n"
    "\n"
    "Arguments:\n"
    "  <INPUT>   File or folder to compress\n"
    "  <OUTPUT>  Archive path to create\n"
    "\n"
    "Options:\n"
    "  -h, --help  Print help\n";

// Builds the usage-error text the CLI writes to standard error; e.g. ("x", "info <ARCHIVE>") gives
// "error: x\n\nUsage: zembrix_cli info <ARCHIVE>\n\nFor more information, try '--help'.\n".
std::string usage_error(const std::string& problem, const std::string& usage) {
    return "error: " + problem + "\n\nUsage: zembrix_cli " + usage +
           "\n\nFor more information, try '--help'.\n";
}

// One CLI run and its whole expected result: name labels the trace, and exit_code, out and err are
// compared exactly, with an empty string meaning nothing was written.
struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err;
};

// Help and version exit 0 and write only to standard output; every usage error exits 2 with an
// empty standard output. Hyphen-led values such as "-1.zorv" count as options unless a "--" comes
// before them.
TEST(CommandLine, HelpVersionAndUsageErrors) {
    const std::vector<Case> cases = {
        {"version", {"--version"}, 0, "zembrix 0.4.0\n", ""},
        {"short version", {"-V"}, 0, "zembrix 0.4.0\n", ""},
        {"help option", {"--help"}, 0, top_help, ""},
        {"short help", {"-h"}, 0, top_help, ""},
        {"help subcommand alone", {"help"}, 0, top_help, ""},
        {"help of verify", {"help", "verify"}, 0, verify_help, ""},
        {"verify's help option", {"verify", "--help"}, 0, verify_help, ""},
        {"help option after a value", {"pack", "a", "-h"}, 0, pack_help, ""},
        {"help of an unknown subcommand",
         {"help", "bogus"},
         2,
         "",
         usage_error("unrecognized subcommand 'bogus'", "help [COMMAND]")},
        {"lone separator", {"--"}, 2, "", top_help},
        {"file path as the only argument",
         {"photos.zorv"},
         2,
         "",
         usage_error("unrecognized subcommand 'photos.zorv'", "<COMMAND>")},
        {"lone empty argument",
         {""},
         2,
         "",
         usage_error("unrecognized subcommand ''", "<COMMAND>")},
        {"names are case-sensitive",
         {"PACK", "a", "b"},
         2,
         "",
         usage_error("unrecognized subcommand 'PACK'", "<COMMAND>")},
        {"unknown option",
         {"--fast"},
         2,
         "",
         usage_error("unexpected argument '--fast' found", "<COMMAND>")},
        {"pack with one path",
         {"pack", "a"},
         2,
         "",
         usage_error("the following required arguments were not provided:\n  <OUTPUT>",
                     "pack <INPUT> <OUTPUT>")},
        {"unpack with no path",
         {"unpack"},
         2,
         "",
         usage_error(
             "the following required arguments were not provided:\n  <ARCHIVE>\n  <DESTINATION>",
             "unpack <ARCHIVE> <DESTINATION>")},
        {"pack with three paths",
         {"pack", "a", "b", "c"},
         2,
         "",
         usage_error("unexpected argument 'c' found", "pack <INPUT> <OUTPUT>")},
        {"empty path value",
         {"unpack", "", "dest"},
         2,
         "",
         usage_error("a value is required for '<ARCHIVE>' but none was supplied",
                     "unpack <ARCHIVE> <DESTINATION>")},
        {"version after a subcommand",
         {"pack", "-V"},
         2,
         "",
         usage_error("unexpected argument '-V' found", "pack <INPUT> <OUTPUT>")},
        {"hyphen path without the separator",
         {"info", "-archive.zorv"},
         2,
         "",
         usage_error("unexpected argument '-archive.zorv' found", "info <ARCHIVE>")},
        {"negative-number-like path without the separator",
         {"info", "-1.zorv"},
         2,
         "",
         usage_error("unexpected argument '-1.zorv' found", "info <ARCHIVE>")},
        {"value after the separator at the top",
         {"--", "pack", "a", "b"},
         2,
         "",
         usage_error("unexpected argument 'pack' found", "<COMMAND>")},
        {"second subcommand",
         {"info", "a", "verify"},
         2,
         "",
         usage_error("unexpected argument 'verify' found", "info <ARCHIVE>")},
    };
    for (const auto& c : cases) {
        // Tags any failure below with the case's name, since all cases share one loop.
        SCOPED_TRACE(c.name);
        const ProgramRun run = run_cli(c.args);
        EXPECT_EQ(run.exit_code, c.exit_code);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

// A local X display that no server serves: no socket of its number exists.
std::string unserved_display() {
    // Counts up from 4711 until a number has no socket file, so the display named by it has no
    // local server to reach.
    for (int number = 4711;; ++number) {
        std::error_code ec;
        // When exists itself fails, ec is set and the number is skipped rather than taken as free.
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(number), ec) && !ec)
            return ":" + std::to_string(number);
    }
}

// With no arguments the CLI tries to open its window; each case expects exit 1, nothing on
// standard output and exactly one "Error:" line naming the reason.
TEST(CommandLine, NoArgumentTakesTheWindowRoadAndReportsItsStartFailureOnce) {
    // Without a display the window cannot open; the reason is said once, in the message.
    const std::string unserved = unserved_display();
    struct Case {
        std::string name;
        std::optional<std::string> display;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"DISPLAY unset", std::nullopt,
         "Error: failed to start Zembrix GUI: no display is set (DISPLAY is not set)\n"},
        {"DISPLAY empty", "",
         "Error: failed to start Zembrix GUI: no display is set (DISPLAY is empty)\n"},
        {"DISPLAY naming no server", unserved,
         "Error: failed to start Zembrix GUI: cannot open display: " + unserved + "\n"},
    };
    // Held for the whole test so that no Wayland variable offers another way to a display; only
    // DISPLAY varies.
    const ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made inside the loop, so each case sets DISPLAY to its own value, or unsets it for
        // std::nullopt, just for its run.
        const ScopedEnv display("DISPLAY", c.display);
        const ProgramRun run = run_cli({});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
}

// Failures after parsing exit 1 and print "Error: " plus the message, with any causes under
// "Caused by:". Every run uses dir as its working directory, so the relative paths resolve there.
TEST(CommandLine, RunnerFailuresPrintTheErrorChain) {
    TempDir dir;
    // The empty file is both the output that pack must not overwrite and an archive too short for
    // verify to read.
    write_file(dir / "existing.zorv", "");
    const std::vector<Case> cases = {
        {"info on a missing file",
         {"info", "missing.zorv"},
         1,
         "",
         "Error: failed to open archive missing.zorv\n\nCaused by:\n    No such file or directory "
         "(os error 2)\n"},
        {"pack of a missing input",
         {"pack", "missing", "out.zorv"},
         1,
         "",
         "Error: input path does not exist: missing\n"},
        {"pack onto an existing output",
         {"pack", ".", "existing.zorv"},
         1,
         "",
         "Error: refusing to overwrite existing file: existing.zorv\n"},
        {"verify of a short file",
         {"verify", "existing.zorv"},
         1,
         "",
         "Error: failed to fill whole buffer\n"},
        {"a hyphen path after the separator is a path",
         {"pack", "--", "-missing", "out.zorv"},
         1,
         "",
         "Error: input path does not exist: -missing\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = run_cli(c.args, dir.path());
        EXPECT_EQ(run.exit_code, c.exit_code);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
    // No case, including the one that names out.zorv, may leave an archive behind.
    EXPECT_FALSE(fs::exists(dir / "out.zorv"));
}

TEST(CommandLine, PackOfTwoFilesUnderOneEntryPathFails) {
    TempDir dir;
    // Two names in one folder, "x" and ".\x", where the backslash is an ordinary byte of the name;
    // the expected message says both would be stored as x.
    write_file(dir / "in/x", "x");
    write_file(dir / "in/.\\x", "x");
    std::vector<std::string> walked;
    // Directory order is not fixed, so the expected message is built from the order this listing
    // gives.
    for (const auto& entry : fs::directory_iterator(dir / "in"))
        walked.push_back("in/" + entry.path().filename().string());
    // Both files must exist for the collision to happen at all.
    ASSERT_EQ(walked.size(), 2u);
    const ProgramRun run = run_cli({"pack", "in", "out.zorv"}, dir.path());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "Error: two files would be stored as x: " + walked[0] + " and " + walked[1] + "\n");
    // The failed pack leaves no output file.
    EXPECT_FALSE(fs::exists(dir / "out.zorv"));
}

// A folder whose name starts with a hyphen is passed after "--"; the archive is then listed,
// verified, extracted, and extracted again into the same folder.
TEST(CommandLine, PackInfoVerifyUnpackSession) {
    TempDir dir;
    write_file(dir / "-in/a.txt", "alpha");
    const ProgramRun pack = run_cli({"pack", "--", "-in", "out.zorv"}, dir.path());
    ASSERT_EQ(pack.exit_code, 0) << pack.err;
    EXPECT_EQ(pack.err, "");  // no terminal, no bar
    // The summary's compressed size is the archive's size minus the 6-byte prefix that bomb() and
    // hand_made_archive() also put before the frame.
    const auto compressed = fs::file_size(dir / "out.zorv") - 6;
    EXPECT_EQ(pack.out,
              "Created out.zorv (1 files, 5 bytes -> " + std::to_string(compressed) + " bytes)\n");

    const ProgramRun info = run_cli({"info", "out.zorv"}, dir.path());
    EXPECT_EQ(info.exit_code, 0);
    EXPECT_EQ(info.err, "");
    EXPECT_EQ(
        info.out,
        "Archive: out.zorv\nVersion: 1\nAlgorithm: ZSTD\nFiles: 1\nOriginal size: 5 bytes\n"
        "Compressed size: " +
            std::to_string(compressed) +
            " bytes\n\n"
            "a.txt  5 bytes  8ed3f6ad685b959ead7022518e1af76cd816f8e8ec7ccdda1ed4018e8f2223f8\n");

    const ProgramRun verify = run_cli({"verify", "out.zorv"}, dir.path());
    EXPECT_EQ(verify.exit_code, 0);
    EXPECT_EQ(verify.out, "Archive OK: out.zorv (1 files)\n");
    EXPECT_EQ(verify.err, "");

    const ProgramRun unpack = run_cli({"unpack", "out.zorv", "restored"}, dir.path());
    EXPECT_EQ(unpack.exit_code, 0);
    EXPECT_EQ(unpack.out, "Extracted archive into restored\n");
    EXPECT_EQ(unpack.err, "");
    EXPECT_EQ(read_file(dir / "restored/a.txt"), "alpha");

    // A standard output that nobody reads drops the summary without ending the program.
    const ProgramRun unread = run_cli({"verify", "out.zorv"}, dir.path(), true);
    EXPECT_EQ(unread.exit_code, 0);
    EXPECT_EQ(unread.err, "");

    // A second unpack into the same folder must stop at the first file that already exists instead
    // of replacing it.
    const ProgramRun again = run_cli({"unpack", "out.zorv", "restored"}, dir.path());
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "Error: refusing to overwrite existing file: restored/a.txt\n");
}

// Writes the low `bytes` bytes of v, least significant first: le(0x0102, 3) gives "\x02\x01\x00",
// and higher bytes of v are dropped.
std::string le(std::uint64_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
}

// The payload's bytes before the entry's data in bomb().
constexpr std::uint64_t kBombHead = 168;

// An archive of a few hundred KiB whose one entry decompresses to `size` zero bytes, its
// frame declaring the whole content size or leaving it unknown.
std::string bomb(std::uint64_t size, bool declared) {
    // The same layout as file_record("bomb.bin", size): 8 + 8 + 8 + 1 + 32 = 57 bytes, with a
    // zeroed digest that the decoded zeros will not match.
    const std::string metadata = le(8, 8) + "bomb.bin" + le(size, 8) + '\0' + std::string(32, '\0');
    // 38 bytes of fields (the ones info lists as Version 1, Algorithm ZSTD, Original size and
    // Compressed size 0, then files count 1), the record, entry count 1, the record again and the
    // data length: 38 + 57 + 8 + 57 + 8 = 168.
    const std::string head = le(1, 2) + le(4, 8) + "ZSTD" + le(size, 8) + le(0, 8) + le(1, 8) +
                             metadata + le(1, 8) + metadata + le(size, 8);
    constexpr std::uint64_t block = 128 * 1024;
    // Frame header: 2 MiB window, then the content size when declared (8 bytes).
    std::string frame = le(0xFD2FB528, 4) + le(declared ? 0xC0 : 0x00, 1) + le(0x58, 1);
    // The declared content size also counts the head, because the frame decodes to the head
    // followed by the zero bytes.
    if (declared) frame += le(head.size() + size, 8);
    // Keeps kBombHead in step with the layout above, so adding a field to the head means changing
    // that constant too.
    if (head.size() != kBombHead) std::abort();
    // A 3-byte block header holding the size shifted left by 3, with the type and last-block bits
    // clear, then the head stored as is.
    frame += le(head.size() << 3, 3) + head;  // a raw block
    // Each RLE block header carries 128 KiB, type 1 in bits 1-2 and the last flag in bit 0, then
    // the one byte to repeat; 2 GiB takes 16384 such blocks.
    for (std::uint64_t done = 0; done < size; done += block) {
        // With size a multiple of block, the block that starts at size - block is the one flagged
        // last.
        const bool last = done + block >= size;
        frame += le((block << 3) | (1 << 1) | (last ? 1 : 0), 3) + '\0';  // an RLE block
    }
    return std::string("ZORV\x01\x00", 6) + frame;
}

TEST(CommandLine, ABombOrAFileLargerThanTheMemoryCostsTimeNotMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
    // Each bomb decodes to twice what the address space allows, whether its frame declares
    // its size or not; its entry's stored digest is not that of its data.
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 30;
    // 2 GiB of decoded data against a 1 GiB limit, so any command that held a whole entry in
    // memory could not reach the expected result.
    constexpr std::uint64_t kBomb = std::uint64_t{2} << 30;
    TempDir dir;
    write_file(dir / "declared.zorv", bomb(kBomb, true));
    write_file(dir / "undeclared.zorv", bomb(kBomb, false));
    // A file larger than the limit that takes no room on disk.
    write_file(dir / "in/sparse.bin", "");
    // 3 << 29 is 1,610,612,736 bytes (1.5 GiB), above the limit; resize_file extends the empty
    // file without writing data.
    fs::resize_file(dir / "in/sparse.bin", std::uintmax_t{3} << 29);
    // info only reads the headers, so it succeeds on the bomb and shows the zero digest as 64 '0'
    // digits and the compressed size 0 taken from the head.
    const std::string listing =
        "Archive: declared.zorv\nVersion: 1\nAlgorithm: ZSTD\nFiles: 1\n"
        "Original size: " +
        std::to_string(kBomb) + " bytes\nCompressed size: 0 bytes\n\nbomb.bin  " +
        std::to_string(kBomb) + " bytes  " + std::string(64, '0') + "\n";
    // verify and unpack both decode the data and then refuse it at the digest check.
    const std::string refused = "Error: archive hash mismatch for entry: bomb.bin\n";
    const std::vector<Case> cases = {
        {"info of a declared bomb", {"info", "declared.zorv"}, 0, listing, ""},
        {"verify of a declared bomb", {"verify", "declared.zorv"}, 1, "", refused},
        {"unpack of a declared bomb", {"unpack", "declared.zorv", "out"}, 1, "", refused},
        {"verify of a bomb of unknown size", {"verify", "undeclared.zorv"}, 1, "", refused},
        {"unpack of a bomb of unknown size", {"unpack", "undeclared.zorv", "out"}, 1, "", refused},
        // Its summary, which names the archive's size, is looked at below.
        {"pack of more than fits", {"pack", "in", "in.zorv"}, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case runs under the same 1 GiB limit.
        const ProgramRun run = run_cli_with_memory_limit(c.args, dir.path(), kLimit);
        EXPECT_EQ(run.exit_code, c.exit_code);
        // The pack summary depends on the archive's size, which is known only after the run, so
        // its expected text is built here.
        if (c.args[0] == "pack") {
            // The compressed size is the archive's own.
            ASSERT_TRUE(fs::exists(dir / "in.zorv"));
            const std::string created =
                "Created in.zorv (1 files, " + std::to_string(std::uint64_t{3} << 29) +
                " bytes -> " + std::to_string(fs::file_size(dir / "in.zorv") - 6) + " bytes)\n";
            EXPECT_EQ(run.out, created);
        } else {
            EXPECT_EQ(run.out, c.out);
        }
        EXPECT_EQ(run.err, c.err);
        // A refused entry leaves nothing: its file never had a name.
        if (c.args[0] == "unpack") {
            // The out folder must exist and still hold nothing after a refused unpack.
            EXPECT_TRUE(fs::is_empty(dir / "out"));
        }
    }
    // The archive packed under the limit must also verify under it.
    const ProgramRun verify = run_cli_with_memory_limit({"verify", "in.zorv"}, dir.path(), kLimit);
    EXPECT_EQ(verify.exit_code, 0) << verify.err;
}

// A file's record laid out by hand: its path, its size, no time, a digest of zeros.
std::string file_record(const std::string& path, std::uint64_t size) {
    // An 8-byte path length, the path, an 8-byte size, one zero byte and a 32-byte zero digest;
    // file_record("a", 1) is 8 + 1 + 8 + 1 + 32 = 50 bytes.
    return le(path.size(), 8) + path + le(size, 8) + '\0' + std::string(32, '\0');
}

// An archive laid out by hand: the files list's records, then each entry's record and data,
// in one raw block of a zstd frame.
std::string hand_made_archive(const std::vector<std::string>& files,
                              const std::vector<std::pair<std::string, std::string>>& entries) {
    // The header fields with original and compressed sizes 0, then the files list count, then each
    // of the given records unchanged.
    std::string payload = le(1, 2) + le(4, 8) + "ZSTD" + le(0, 8) + le(0, 8) + le(files.size(), 8);
    for (const std::string& file : files) payload += file;
    payload += le(entries.size(), 8);
    // Each entry record is followed by its data's 8-byte length and the data, which may disagree
    // with the size written inside the record.
    for (const auto& [entry, data] : entries) payload += entry + le(data.size(), 8) + data;
    // Frame header with a 2 MiB window, then one raw block, the last.
    return std::string("ZORV\x01\x00", 6) + le(0xFD2FB528, 4) + le(0x00, 1) + le(0x58, 1) +
           le((payload.size() << 3) | 1, 3) + payload;
}

// Each malformed archive must fail info, verify and unpack alike: exit 1, no standard output and
// the same error line, and unpack must not create its destination.
TEST(CommandLine, AnArchiveThatBreaksARuleFailsEveryCommandAlike) {
    struct RuleCase {
        const char* name;
        std::string archive;
        std::string error;
    };
    // A record that claims 999 bytes while its entry carries only the 6 bytes "sixsix".
    const std::string six = file_record("six.txt", 999);
    const std::vector<RuleCase> cases = {
        {"a path out of the destination",
         hand_made_archive({file_record("../evil.txt", 1)}, {{file_record("../evil.txt", 1), "x"}}),
         "path traversal detected in archive entry: ../evil.txt"},
        {"two entries at one path",
         hand_made_archive({file_record("a", 1), file_record("./a", 1)},
                           {{file_record("a", 1), "1"}, {file_record("./a", 1), "2"}}),
         "duplicate path in archive entry: ./a"},
        {"a file and a folder at one name",
         hand_made_archive({file_record("a", 1), file_record("a/b", 1)},
                           {{file_record("a", 1), "1"}, {file_record("a/b", 1), "2"}}),
         "file and folder at one path in archive entry: a/b"},
        {"an empty files list", hand_made_archive({}, {{file_record("a.txt", 1), "a"}}),
         "archive files list mismatch for entry: a.txt"},
        {"a size field over less data", hand_made_archive({six}, {{six, "sixsix"}}),
         "archive hash mismatch for entry: six.txt"},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / "a.zorv", c.archive);
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"info", "a.zorv"}, {"verify", "a.zorv"}, {"unpack", "a.zorv", "out"}}) {
            SCOPED_TRACE(args[0]);
            const ProgramRun run = run_cli(args, dir.path());
            EXPECT_EQ(run.exit_code, 1);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "Error: " + c.error + "\n");
        }
        // The unpack run must not create out at all.
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
}

// The kernel's limit on file size ends the program at its first write beyond it, as a kill
// or a closed window would end it in the middle of writing the archive.
TEST(CommandLine, APackEndedWhileItWritesLeavesNoArchive) {
    TempDir dir;
    // 1 MiB of pseudo-random bytes, which compression cannot shrink below the 64 KiB file-size
    // cap, so the write is cut partway through the archive.
    std::string noise(1 << 20, '\0');
    std::uint64_t state = 88172645463325252ull;
    for (char& c : noise) {
        // Three xorshift steps per byte; only the low byte of the state is kept.
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        c = static_cast<char>(state);
    }
    write_file(dir / "in/noise.bin", noise);
    fs::create_directories(dir / "out");

    // --fsize=65536 caps each file the run writes at 64 KiB.
    const ProgramRun cut =
        run_cli_with_limits({"--fsize=65536"}, {"pack", "in", "out/a.zorv"}, dir.path());
    // The expected code is 128 plus SIGXFSZ, the signal sent at the first write past the cap.
    EXPECT_EQ(cut.exit_code, 128 + SIGXFSZ) << cut.err;
    // symlink_status is used so that a dangling link at the path also counts as left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "out/a.zorv")));
    // No temporary or partial file may remain in out either.
    EXPECT_TRUE(fs::is_empty(dir / "out"));

    const ProgramRun again = run_cli({"pack", "in", "out/a.zorv"}, dir.path());
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(run_cli({"verify", "out/a.zorv"}, dir.path()).exit_code, 0);
    // After a full pack, out holds exactly one entry: the archive.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace zembrix::testing
