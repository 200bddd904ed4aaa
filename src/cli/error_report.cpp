// Rendering of the error chain for the standard error stream.
#include "cli/error_report.hpp"

#include <cstdio>

namespace zembrix::cli {
namespace {

void append_indented(std::string& out, const std::string& text, std::size_t indent) {
    for (const char c : text) {
        out.push_back(c);
        if (c == '\n') out.append(indent, ' ');
    }
}

}  // namespace

std::string render_error(const Error& error) {
    std::string out = "Error: " + error.message();
    const auto& causes = error.causes();
    if (!causes.empty()) {
        out += "\n\nCaused by:";
        if (causes.size() == 1) {
            out += "\n    ";
            append_indented(out, causes.front(), 4);
        } else {
            for (std::size_t i = 0; i < causes.size(); ++i) {
                const std::string index = std::to_string(i);
                out += "\n";
                out.append(index.size() < 5 ? 5 - index.size() : 0, ' ');
                out += index + ": ";
                append_indented(out, causes[i], 7);
            }
        }
    }
    out += "\n";
    return out;
}

void print_error(const Error& error) {
    const std::string text = render_error(error);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace zembrix::cli
