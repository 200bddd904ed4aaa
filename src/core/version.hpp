// The program's own version, shared by the command line, both user interfaces and the updater.
// Its one source is the project's version in CMake, handed to every target of the library.
#pragma once

#include <string_view>

#ifndef ZEMBRIX_VERSION
#error "ZEMBRIX_VERSION must be the project's version, as CMake gives it"
#endif

namespace zembrix {

inline constexpr std::string_view kVersion = ZEMBRIX_VERSION;

}  // namespace zembrix
