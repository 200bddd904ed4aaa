// Error value construction and operating-system error texts.
#include "core/error.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zembrix {

// Works on a copy, so this error stays unchanged, and hands the copy to the rvalue overload.
Error Error::context(std::string outer) const& {
    Error copy = *this;
    return std::move(copy).context(std::move(outer));
}

// The old message becomes the first cause, ahead of the old causes in order: "b" with cause "c",
// wrapped in "a", gives "a" with causes "b", "c".
Error Error::context(std::string outer) && {
    std::vector<std::string> causes;
    causes.reserve(causes_.size() + 1);
    causes.push_back(std::move(message_));
    for (auto& cause : causes_) causes.push_back(std::move(cause));
    return Error(std::move(outer), std::move(causes));
}

std::string os_error_text(int code) {
    char buffer[256];
    // GNU strerror_r returns the message, which may not live in buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(code) + ")";
}

Error os_error(int code) {
    return Error(os_error_text(code));
}

// Only the numeric value is used; the category is never looked at.
Error os_error(const std::error_code& ec) {
    return os_error(ec.value());
}

Error os_error_with_context(std::string context, int code) {
    return os_error(code).context(std::move(context));
}

Error out_of_memory() {
    return Error("out of memory");
}

// Flushing before abort makes sure the message is written, since abort skips the normal cleanup at
// exit.
void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace zembrix
