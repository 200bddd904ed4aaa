// The command-line arguments of the running process, as the operating system gives them.
#pragma once

#include <string>
#include <vector>

namespace zembrix::platform {

// Every argument, the program's own path first, as operating-system strings (bytes, no
// conversion). Empty when the system does not tell them.
std::vector<std::string> process_arguments();

}  // namespace zembrix::platform
