// Summary lines on the standard output: printing them never fails an operation.
#pragma once

#include <string_view>

namespace zembrix {

// Writes `line` and a line feed to the standard output and flushes; errors are dropped.
void print_line(std::string_view line);

}  // namespace zembrix
