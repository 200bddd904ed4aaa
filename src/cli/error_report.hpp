// How the console shows a failed run: the error's message and its chain of causes.
#pragma once

#include <string>

#include "core/error.hpp"

namespace zembrix::cli {

// "Error: <message>", then, when there are causes, an empty line, "Caused by:" and the causes:
// one cause indented by four spaces, several numbered from 0 (index right-aligned in five
// columns, then ": "); further lines of a cause are indented to its text. Ends with one line
// feed.
std::string render_error(const Error& error);

// Writes render_error(error) to the standard error stream in one write; errors are dropped.
void print_error(const Error& error);

}  // namespace zembrix::cli
