// The progress bar as a terminal receives it, with zembrix_cli on a pseudo-terminal; and the
// info listing of archives whose metadata and entries disagree.
#include <gtest/gtest.h>

#include "../unit/ops/ops_support.hpp"
#include "run_program.hpp"
#include "temp_dir.hpp"

namespace zembrix::testing {
namespace {

namespace fs = std::filesystem;

const std::string erase = "\r\x1b[2K";

std::string empty_bar_line(const std::string& message) {
    return erase + message + " [\x1b[36m\x1b[0m\x1b[34m" + std::string(40, ' ') + "\x1b[0m] 0/0";
}

TEST(TerminalBar, PackDrawsOnTheTerminalAndClearsBeforeTheSummary) {
    TempDir dir;
    write_file(dir / "in/a.txt", "alpha");
    write_file(dir / "in/b.txt", "beta");
    const ProgramRun run =
        run_cli_on_terminal({"pack", (dir / "in").string(), (dir / "out.zorv").string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The first draw shows the initial message; later reports within 50 ms are not drawn; the
    // line is erased before the summary is printed and nothing is left on it.
    ASSERT_TRUE(run.err.starts_with(empty_bar_line("Packing"))) << run.err;
    EXPECT_TRUE(run.err.ends_with(erase)) << run.err;
    EXPECT_TRUE(
        run.out.starts_with("Created " + (dir / "out.zorv").string() + " (2 files, 9 bytes -> "));
}

TEST(TerminalBar, FailureClearsTheLineBeforeTheError) {
    TempDir dir;
    write_archive(dir / "a.zorv", {{"one", "1"}, {"two", "2", 1, true}});
    const ProgramRun run = run_cli_on_terminal({"verify", (dir / "a.zorv").string()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    ASSERT_TRUE(run.err.starts_with(empty_bar_line("Verifying"))) << run.err;
    // The terminal turns the line feed into carriage return and line feed.
    EXPECT_TRUE(run.err.ends_with(erase + "Error: archive hash mismatch for entry: two\r\n"))
        << run.err;
}

TEST(TerminalBar, EmptyArchiveKeepsTheInitialMessageUntilCleared) {
    TempDir dir;
    write_archive(dir / "a.zorv", {});
    const ProgramRun run =
        run_cli_on_terminal({"unpack", (dir / "a.zorv").string(), (dir / "d").string()});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, empty_bar_line("Unpacking") + erase);
    EXPECT_EQ(run.out, "Extracted archive into " + (dir / "d").string() + "\n");
}

TEST(TerminalBar, LineIsShortenedToTheTerminalWidth) {
    TempDir dir;
    write_archive(dir / "a.zorv", {});
    const ProgramRun run = run_cli_on_terminal({"verify", (dir / "a.zorv").string()}, 52);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, empty_bar_line("Veri") + erase);
}

TEST(TerminalBar, InfoDrawsNoBar) {
    TempDir dir;
    write_archive(dir / "a.zorv", {});
    const ProgramRun run = run_cli_on_terminal({"info", (dir / "a.zorv").string()});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
}

TEST(Info, ListsTheStoredFilesListAndTheStoredCompressedSize) {
    TempDir dir;
    const auto archive = write_archive(dir / "a.zorv", {{"a.txt", "alpha"}, {"sub/b.txt", ""}});
    const ProgramRun run = run_cli({"info", archive.string()});
    EXPECT_EQ(run.exit_code, 0);
    const std::string compressed = std::to_string(fs::file_size(archive) - 6);
    EXPECT_EQ(
        run.out,
        "Archive: " + archive.string() +
            "\nVersion: 1\nAlgorithm: ZSTD\nFiles: 2\nOriginal size: 5 bytes\n"
            "Compressed size: " +
            compressed +
            " bytes\n\n"
            "a.txt  5 bytes  8ed3f6ad685b959ead7022518e1af76cd816f8e8ec7ccdda1ed4018e8f2223f8\n"
            "sub/b.txt  0 bytes  "
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n");
    EXPECT_EQ(run.err, "");
}

TEST(Info, AFilesListUnlikeTheEntriesPrintsNothing) {
    // A record the entries do not have would list what unpack never writes.
    TempDir dir;
    const auto archive = write_archive(dir / "a.zorv", {{"a.txt", "alpha"}, {"sub/b.txt", ""}},
                                       [](archive::ArchivePayload& p) {
                                           p.metadata.files.push_back(p.metadata.files[0]);
                                           p.metadata.files[2].relative_path = "ghost";
                                           p.metadata.files[2].size = 77;
                                       });
    const ProgramRun run = run_cli({"info", archive.string()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: archive files list mismatch for entry: ghost\n");
}

TEST(Info, ArchiveOfNoFilesPrintsTheHeaderLinesAndTheEmptyLine) {
    TempDir dir;
    const auto archive = write_archive(dir / "a.zorv", {}, [](archive::ArchivePayload& p) {
        p.metadata.compressed_size = 5;  // settles again in the encoder
    });
    const ProgramRun run = run_cli({"info", archive.string()});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "Archive: " + archive.string() +
                           "\nVersion: 1\nAlgorithm: ZSTD\nFiles: 0\nOriginal size: 0 bytes\n"
                           "Compressed size: " +
                           std::to_string(fs::file_size(archive) - 6) + " bytes\n\n");
}

TEST(Info, BadMetadataPrintsNothing) {
    TempDir dir;
    const auto archive =
        write_archive(dir / "a.zorv", {{"a", "a"}},
                      [](archive::ArchivePayload& p) { p.metadata.algorithm = "zstd"; });
    const ProgramRun run = run_cli({"info", archive.string()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: archive header is invalid or unsupported\n");
}

// A name that would retitle and recolour the terminal and fake a line of the listing, and the
// way the console shows it.
const std::string hostile = "\x1b]0;TITLE\x07\x1b[31mred\nfake  1 bytes  00";
const std::string hostile_shown = "\\x1b]0;TITLE\\x07\\x1b[31mred\\nfake  1 bytes  00";

// What no output of the console may hold once names are shown: every escape the bar itself
// draws is one of "\x1b[36m", "\x1b[34m", "\x1b[0m" and "\x1b[2K".
void expect_no_raw_control(const std::string& text) {
    for (const std::string bad : {"\x1b]", "\x1b[31m", "\x1b[2J", "\x07", "\nfake"})
        EXPECT_EQ(text.find(bad), std::string::npos) << text;
}

TEST(HostileNames, TheConsoleShowsTheirControlCharactersEscaped) {
    TempDir dir;
    // The archive's own name and the folders given to the commands hold an escape too.
    const fs::path archive = dir / "\x1b[2Ja.zorv";
    const std::string archive_shown = dir.path().string() + "/\\x1b[2Ja.zorv";
    write_archive(archive, {{hostile, "x"}});

    const ProgramRun info = run_cli({"info", archive.string()});
    EXPECT_EQ(info.exit_code, 0);
    EXPECT_EQ(info.out,
              "Archive: " + archive_shown +
                  "\nVersion: 1\nAlgorithm: ZSTD\nFiles: 1\nOriginal size: 1 bytes\n"
                  "Compressed size: " +
                  std::to_string(fs::file_size(archive) - 6) + " bytes\n\n" + hostile_shown +
                  "  1 bytes  2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881\n");

    const ProgramRun verify = run_cli_on_terminal({"verify", archive.string()});
    EXPECT_EQ(verify.exit_code, 0);
    EXPECT_EQ(verify.out, "Archive OK: " + archive_shown + " (1 files)\n");
    expect_no_raw_control(verify.err);

    const ProgramRun unpack =
        run_cli_on_terminal({"unpack", archive.string(), (dir / "\x1b[2Jout").string()});
    EXPECT_EQ(unpack.exit_code, 0);
    EXPECT_EQ(unpack.out, "Extracted archive into " + dir.path().string() + "/\\x1b[2Jout\n");
    expect_no_raw_control(unpack.err);
    // The file itself keeps its name.
    EXPECT_EQ(read_file(dir / "\x1b[2Jout" / hostile), "x");

    const ProgramRun pack = run_cli_on_terminal(
        {"pack", (dir / "\x1b[2Jout").string(), (dir / "\x1b[2Jagain.zorv").string()});
    EXPECT_EQ(pack.exit_code, 0);
    EXPECT_TRUE(pack.out.starts_with("Created " + dir.path().string() +
                                     "/\\x1b[2Jagain.zorv (1 files, 1 bytes -> "))
        << pack.out;
    expect_no_raw_control(pack.err);
}

// Each bidirectional control, in a stored name and in the archive's own path: a terminal that
// applies them would show the names after them reordered ("evil\u202etxt.exe" as evilexe.txt).
TEST(HostileNames, TheConsoleShowsBidirectionalControlsEscaped) {
    const struct {
        std::string raw, shown;
    } controls[] = {
        {"\xD8\x9C", "\\u{61c}"},      {"\xE2\x80\x8E", "\\u{200e}"}, {"\xE2\x80\x8F", "\\u{200f}"},
        {"\xE2\x80\xAA", "\\u{202a}"}, {"\xE2\x80\xAB", "\\u{202b}"}, {"\xE2\x80\xAC", "\\u{202c}"},
        {"\xE2\x80\xAD", "\\u{202d}"}, {"\xE2\x80\xAE", "\\u{202e}"}, {"\xE2\x81\xA6", "\\u{2066}"},
        {"\xE2\x81\xA7", "\\u{2067}"}, {"\xE2\x81\xA8", "\\u{2068}"}, {"\xE2\x81\xA9", "\\u{2069}"},
    };
    for (const auto& control : controls) {
        SCOPED_TRACE(control.shown);
        TempDir dir;
        const fs::path archive = dir / ("evil" + control.raw + "piz.zorv");
        const std::string archive_shown =
            dir.path().string() + "/evil" + control.shown + "piz.zorv";
        const std::string name = "evil" + control.raw + "txt.exe";
        const std::string name_shown = "evil" + control.shown + "txt.exe";
        write_archive(archive, {{name, "x"}});

        const ProgramRun info = run_cli({"info", archive.string()});
        EXPECT_EQ(info.exit_code, 0);
        EXPECT_TRUE(info.out.starts_with("Archive: " + archive_shown + "\n")) << info.out;
        EXPECT_NE(info.out.find("\n" + name_shown + "  1 bytes  "), std::string::npos) << info.out;
        EXPECT_EQ(info.out.find(control.raw), std::string::npos) << info.out;

        const ProgramRun verify = run_cli_on_terminal({"verify", archive.string()});
        EXPECT_EQ(verify.exit_code, 0);
        EXPECT_EQ(verify.out, "Archive OK: " + archive_shown + " (1 files)\n");
        EXPECT_EQ(verify.err.find(control.raw), std::string::npos) << verify.err;

        const ProgramRun unpack =
            run_cli_on_terminal({"unpack", archive.string(), (dir / "out").string()});
        EXPECT_EQ(unpack.exit_code, 0);
        EXPECT_EQ(unpack.err.find(control.raw), std::string::npos) << unpack.err;
        // The file keeps its name; only the console shows it escaped.
        EXPECT_EQ(read_file(dir / "out" / name), "x");

        // An error line names the entry escaped too.
        const auto broken = write_archive(dir / "broken.zorv", {{name, "x", 1, true}});
        const ProgramRun failed = run_cli_on_terminal({"verify", broken.string()});
        EXPECT_EQ(failed.exit_code, 1);
        EXPECT_TRUE(
            failed.err.ends_with("Error: archive hash mismatch for entry: " + name_shown + "\r\n"))
            << failed.err;
        EXPECT_EQ(failed.err.find(control.raw), std::string::npos) << failed.err;
    }
}

TEST(HostileNames, ErrorLinesShowThemEscaped) {
    TempDir dir;
    const auto archive = write_archive(dir / "a.zorv", {{hostile, "x", 1, true}});
    const ProgramRun verify = run_cli_on_terminal({"verify", archive.string()});
    EXPECT_EQ(verify.exit_code, 1);
    EXPECT_TRUE(
        verify.err.ends_with("Error: archive hash mismatch for entry: " + hostile_shown + "\r\n"))
        << verify.err;
    expect_no_raw_control(verify.err);

    // A name given on the command line, as a usage error shows it.
    const ProgramRun usage = run_cli({"\x1b]0;TITLE\x07"});
    EXPECT_EQ(usage.exit_code, 2);
    EXPECT_TRUE(usage.err.starts_with("error: unrecognized subcommand '\\x1b]0;TITLE\\x07'\n"))
        << usage.err;
}

}  // namespace
}  // namespace zembrix::testing
