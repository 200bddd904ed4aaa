// How long a test waits for something that will come: a job's end, a reply, a child's file.
#pragma once

#include <chrono>

namespace zembrix::testing {

// Long enough for a machine that other builds keep busy; it only turns a hang into a failure
// with a message, and no outcome may hinge on it.
inline constexpr std::chrono::seconds kPatience{300};

}  // namespace zembrix::testing
