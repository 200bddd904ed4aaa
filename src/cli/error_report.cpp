// Rendering of the error chain for the standard error stream.
#include "cli/error_report.hpp"

#include <unistd.h>

#include <cstdio>

#include "core/console.hpp"
#include "core/display_path.hpp"

namespace zembrix::cli {

std::string render_error(const Error& error) {
    // Each text is bounded before it is escaped, so that no text, whatever its size, is
    // escaped whole only to be cut.
    const auto shown = [](const std::string& text) {
        return console_escaped(cut_text(text, kLongestErrorLine));
    };
    std::string out = "Error: " + shown(error.message());
    const auto& causes = error.causes();
    if (!causes.empty()) {
        out += "\n\nCaused by:";
        if (causes.size() == 1) {
            out += "\n    ";
            out += shown(causes.front());
        } else {
            for (std::size_t i = 0; i < causes.size() && out.size() <= kLongestErrorLine; ++i) {
                const std::string index = std::to_string(i);
                out += "\n";
                out.append(index.size() < 5 ? 5 - index.size() : 0, ' ');
                out += index + ": ";
                out += shown(causes[i]);
            }
        }
    }
    out = cut_text(out, kLongestErrorLine - 1);
    out += "\n";
    return out;
}

void print_error(const Error& error) {
    const std::string text = render_error(error);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void print_out_of_memory() noexcept {
    static constexpr char kText[] = "Error: out of memory\n";
    std::fflush(stderr);
    (void)!::write(STDERR_FILENO, kText, sizeof kText - 1);
}

}  // namespace zembrix::cli
