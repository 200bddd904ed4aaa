// Until the native window is built in, the window road reports that it is missing.
#include "cli/run_gui.hpp"

namespace zembrix::cli {

Result<> run_gui() {
    const std::string cause = "the native window is not part of this build";
    return fail(Error("failed to start Zembrix GUI: " + cause, {cause}));
}

}  // namespace zembrix::cli
