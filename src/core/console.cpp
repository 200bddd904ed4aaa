#include "core/console.hpp"

#include <cstdio>

namespace zembrix {

void print_line(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    std::clearerr(stdout);
}

}  // namespace zembrix
