// What memory the system can still give the process.
#pragma once

#include <cstdint>
#include <optional>

namespace zembrix::platform {

// The memory available without swapping plus the free swap, in bytes, as the kernel reports
// them now; nothing when it does not say. It allocates nothing, so it can be asked when memory
// is already short.
std::optional<std::uint64_t> memory_available();

}  // namespace zembrix::platform
