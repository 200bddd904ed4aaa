// Helper threads that share work with the thread that starts them.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace zembrix {

// How many helpers for `jobs` pieces of work that the starting thread shares: one fewer than
// the cores, no more than `most` nor than `jobs`, and at least one.
std::size_t helper_count(std::size_t jobs, std::size_t most);

// Starts `count` threads running `work`, or as many as can start: the starting thread does
// the share of those that cannot (none at all when not one starts).
std::vector<std::thread> start_helpers(std::size_t count, const std::function<void()>& work);

}  // namespace zembrix
