// How long a test waits for something that will come: a job's end, a reply, a child's file.
#pragma once

#include <chrono>
#include <thread>

namespace zembrix::testing {

// Long enough for a machine that other builds keep busy; it only turns a hang into a failure
// with a message, and no outcome may hinge on it.
inline constexpr std::chrono::seconds kPatience{300};

// Looks at `done` every few milliseconds until it holds or patience runs out; whether it held.
template <class Done>
bool eventually(Done&& done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace zembrix::testing
