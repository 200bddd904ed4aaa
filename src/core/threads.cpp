/*
 * Sizes and starts helper threads; start_helpers returns however many actually started, so the
 * caller runs the remaining share on its own thread.
 */
#include "core/threads.hpp"

#include <algorithm>
#include <new>
#include <system_error>

namespace zembrix {

std::size_t helper_count(std::size_t jobs, std::size_t most) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    // With one core the minimum is 0, raised to 1; a `most` of 0 still allows one helper.
    return std::clamp<std::size_t>(std::min({cores - 1, most, jobs}), 1,
                                   std::max<std::size_t>(most, 1));
}

std::vector<std::thread> start_helpers(std::size_t count, const std::function<void()>& work) {
    std::vector<std::thread> threads;
    try {
        threads.reserve(count);
        for (std::size_t i = 0; i < count; ++i) threads.emplace_back(work);
    } catch (const std::system_error&) {
        // Short of resources for more threads: those started share the work.
    } catch (const std::bad_alloc&) {
    }
    return threads;
}

}  // namespace zembrix
