// What the console shows: summary lines on the standard output, printing which never fails an
// operation, and texts whose control characters cannot drive the terminal.
#pragma once

#include <string>
#include <string_view>

namespace zembrix {

// `text` as the console shows it: each control character (U+0000 to U+001F, U+007F, U+0080 to
// U+009F) and each bidirectional control (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to
// U+2069) as a visible escape ("\n", "\r", "\t", "\x1b", "\u{9b}", "\u{202e}"), so that a name
// can neither send the terminal a command, start a line of its own nor show its characters
// reordered; bytes that are no UTF-8 become U+FFFD, as in a path's display form. Text without
// either comes back unchanged.
std::string console_escaped(std::string_view text);

// Writes `line`, its control characters escaped, and a line feed to the standard output and
// flushes; errors are dropped.
void print_line(std::string_view line);

// Writes `text`, which holds its own line feeds and whose names are already escaped, and a
// final line feed in one write, as print_line does.
void print_lines(std::string_view text);

}  // namespace zembrix
