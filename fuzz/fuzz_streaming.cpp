// Reads arbitrary bytes as an archive the way verify and unpack read one: a decoding thread, the
// entry pipeline and its workers, in a small memory budget; unpack writes into a new folder
// that is removed after each input.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "archive/budget.hpp"
#include "archive/verify.hpp"
#include "extraction/unpack.hpp"

namespace {

// Small enough that a window of 128 MiB, or a path of tens of MiB, meets its end.
constexpr std::uint64_t kBudget = std::uint64_t{48} << 20;

void ignore_progress(zembrix::ProgressPayload) {}
void ignore_line(std::string_view) {}

}  // namespace

#ifdef ZEMBRIX_LIBFUZZER
// Each input starts and ends a dozen threads, whose stacks kept for use after return cost the
// fuzzer two thirds of its inputs; the sanitizer suite's replay of the corpus still has them.
extern "C" const char* __asan_default_options() {
    return "detect_stack_use_after_return=0";
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fs = std::filesystem;
    static const int fd = [] {
        zembrix::archive::detail::set_memory_budget(kBudget);
        return memfd_create("fuzz-streaming", MFD_CLOEXEC);
    }();
    if (fd < 0) return 0;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    const fs::path archive = "/proc/self/fd/" + std::to_string(fd);
    (void)zembrix::archive::detail::verify_operation(archive, ignore_progress, ignore_line);

    std::error_code ec;
    std::string folder = (fs::temp_directory_path(ec) / "zembrix-fuzz-XXXXXX").string();
    if (ec || !mkdtemp(folder.data())) return 0;
    (void)zembrix::extraction::detail::unpack_operation(archive, fs::path(folder) / "out",
                                                        ignore_progress, ignore_line);
    fs::remove_all(folder, ec);
    return 0;
}
