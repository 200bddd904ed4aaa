// How the console shows a failed run: the error's message and its chain of causes.
#pragma once

#include <cstddef>
#include <string>

#include "core/error.hpp"

namespace zembrix::cli {

// The most bytes the console prints of one error.
inline constexpr std::size_t kLongestErrorLine = 64 * 1024;

// "Error: <message>", then, when there are causes, an empty line, "Caused by:" and the causes:
// one cause indented by four spaces, several numbered from 0 (index right-aligned in five
// columns, then ": "). Ends with one line feed. The texts carry names from archives and the
// file system, so their control characters are shown escaped (console_escaped): a line feed
// in one cannot fake a line of its own. The whole, its last line feed included, is cut to at
// most kLongestErrorLine bytes (cut_text).
std::string render_error(const Error& error);

// Writes render_error(error) to the standard error stream in one write; errors are dropped.
void print_error(const Error& error);

// Writes the text of out_of_memory() as print_error would, without allocating: for a shortage
// met outside the operations (reading the command line, printing).
void print_out_of_memory() noexcept;

}  // namespace zembrix::cli
