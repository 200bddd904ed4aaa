// The progress record and callback that every long operation reports through.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zembrix {

struct ProgressPayload {
    std::uint64_t current = 0;
    std::uint64_t total = 0;
    std::string message;

    friend bool operator==(const ProgressPayload&, const ProgressPayload&) = default;
};

// Called synchronously on the operation's thread; a sink that cannot deliver drops the report.
using ProgressCallback = std::function<void(ProgressPayload)>;

}  // namespace zembrix
