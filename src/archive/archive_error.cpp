// The archive engine's error kinds and their fixed English texts, each name in them in its
// display form.
#include "archive/archive_error.hpp"

#include "core/display_path.hpp"
#include "core/quote.hpp"

namespace zembrix::archive {
namespace {

// Merges the lambdas given into one visitor with all their call operators; the guide below lets
// `Overloaded{...}` be built without naming its types.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// One lambda for each kind, so a kind left without a case does not compile; entry names go through
// display_name and file system paths through display_path, while the DuplicatePath, FileAndFolder
// and FilesListMismatch texts take their path as it stands.
std::string display_text(const ArchiveError& error) {
    return std::visit(
        Overloaded{
            [](const InvalidHeader&) {
                // Made a std::string so that every case returns the same type, as std::visit
                // needs.
                return std::string("archive header is invalid or unsupported");
            },
            [](const UnsupportedVersion& e) {
                return "archive version " + std::to_string(e.version) + " is not supported";
            },
            [](const PathTraversal& e) {
                return "path traversal detected in archive entry: " + display_name(e.path);
            },
            [](const RefuseOverwrite& e) {
                return "refusing to overwrite existing file: " + display_path(e.path);
            },
            [](const HashMismatch& e) {
                return "archive hash mismatch for entry: " + display_name(e.path);
            },
            [](const MissingInput& e) {
                return "input path does not exist: " + display_path(e.path);
            },
            [](const DuplicatePath& e) { return "duplicate path in archive entry: " + e.path; },
            [](const FileAndFolder& e) {
                return "file and folder at one path in archive entry: " + e.path;
            },
            [](const FilesListMismatch& e) {
                return "archive files list mismatch for entry: " + e.path;
            },
        },
        error);
}

// The kind's name with its value in parentheses, quoted by debug_quoted; file system paths go
// through display_path first.
std::string debug_text(const ArchiveError& error) {
    return std::visit(
        Overloaded{
            [](const InvalidHeader&) { return std::string("InvalidHeader"); },
            [](const UnsupportedVersion& e) {
                return "UnsupportedVersion(" + std::to_string(e.version) + ")";
            },
            [](const PathTraversal& e) { return "PathTraversal(" + debug_quoted(e.path) + ")"; },
            [](const RefuseOverwrite& e) {
                return "RefuseOverwrite(" + debug_quoted(display_path(e.path)) + ")";
            },
            [](const HashMismatch& e) { return "HashMismatch(" + debug_quoted(e.path) + ")"; },
            [](const MissingInput& e) {
                return "MissingInput(" + debug_quoted(display_path(e.path)) + ")";
            },
            [](const DuplicatePath& e) { return "DuplicatePath(" + debug_quoted(e.path) + ")"; },
            [](const FileAndFolder& e) { return "FileAndFolder(" + debug_quoted(e.path) + ")"; },
            [](const FilesListMismatch& e) {
                return "FilesListMismatch(" + debug_quoted(e.path) + ")";
            },
        },
        error);
}

// Carries only the display text, with no causes.
Error to_error(const ArchiveError& error) {
    return Error(display_text(error));
}

}  // namespace zembrix::archive
