// The window road: the window lives in a library beside the program, loaded only now.
#include "cli/run_gui.hpp"

#include "platform/library.hpp"

namespace zembrix::cli {

Result<> run_gui() {
    // The reason is said once, in the message.
    auto library = platform::LoadedLibrary::beside_program("libzembrix_window.so");
    if (!library)
        return fail(Error("failed to start Zembrix GUI: " + library.error().message(),
                          library.error().causes()));
    using Run = bool (*)(Error*);
    auto run = reinterpret_cast<Run>(library->symbol("zembrix_window_run"));
    if (run == nullptr)
        return fail("failed to start Zembrix GUI: the window library has no entry point");
    Error error;
    if (!run(&error)) return fail(std::move(error));
    return {};
}

}  // namespace zembrix::cli
