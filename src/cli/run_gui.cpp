// The window road: the window lives in a library beside the program, loaded only now.
#include "cli/run_gui.hpp"

#include "platform/library.hpp"

namespace zembrix::cli {

Result<> run_gui() {
    auto library = platform::LoadedLibrary::beside_program("libzembrix_window.so");
    if (!library) {
        const std::string cause = library.error().message();
        return fail(Error("failed to start Zembrix GUI: " + cause, {cause}));
    }
    using Run = bool (*)(Error*);
    auto run = reinterpret_cast<Run>(library->symbol("zembrix_window_run"));
    if (run == nullptr) {
        const std::string cause = "the window library has no entry point";
        return fail(Error("failed to start Zembrix GUI: " + cause, {cause}));
    }
    Error error;
    if (!run(&error)) return fail(std::move(error));
    return {};
}

}  // namespace zembrix::cli
