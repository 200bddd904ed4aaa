// Starting another program, without a shell and without waiting for it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace zembrix::platform {

// Starts `program` as a new process with exactly `args` after its own name. It inherits the
// environment, working folder and standard streams, and is not waited for. Returns once the
// process has been created; fails with the operating system's error when it cannot start
// (on Linux also when the file cannot be executed, e.g. "Exec format error (os error 8)").
Result<> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace zembrix::platform
