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
    const auto archive = write_archive(dir / "a.zorv", {{"a.txt", "alpha"}, {"sub/b.txt", ""}},
                                       [](archive::ArchivePayload& p) {
                                           p.metadata.files.push_back(p.metadata.files[0]);
                                           p.metadata.files[2].relative_path = "ghost";
                                           p.metadata.files[2].size = 77;
                                       });
    const ProgramRun run = run_cli({"info", archive.string()});
    EXPECT_EQ(run.exit_code, 0);
    const std::string compressed = std::to_string(fs::file_size(archive) - 6);
    const std::string alpha = "8ed3f6ad685b959ead7022518e1af76cd816f8e8ec7ccdda1ed4018e8f2223f8";
    EXPECT_EQ(
        run.out,
        "Archive: " + archive.string() +
            "\nVersion: 1\nAlgorithm: ZSTD\nFiles: 3\nOriginal size: 5 bytes\n"
            "Compressed size: " +
            compressed +
            " bytes\n\n"
            "a.txt  5 bytes  " +
            alpha +
            "\n"
            "sub/b.txt  0 bytes  e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
            "ghost  77 bytes  " +
            alpha + "\n");
    EXPECT_EQ(run.err, "");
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

}  // namespace
}  // namespace zembrix::testing
