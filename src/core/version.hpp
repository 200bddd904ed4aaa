// The program's own version, shared by the command line, both user interfaces and the updater.
#pragma once

#include <string_view>

namespace zembrix {

inline constexpr std::string_view kVersion = "0.4.0";

}  // namespace zembrix
