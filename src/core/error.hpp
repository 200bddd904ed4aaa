// The one error value of the system: a message with its chain of causes, outermost first.
#pragma once

#include <expected>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace zembrix {

class Error {
  public:
    Error() = default;
    explicit Error(std::string message, std::vector<std::string> causes = {})
        : message_(std::move(message)), causes_(std::move(causes)) {}

    // The outermost message: the text wherever a single line is wanted.
    const std::string& message() const { return message_; }
    // The wrapped errors' texts, outermost first; empty for most errors.
    const std::vector<std::string>& causes() const { return causes_; }

    // Wraps this error under a new outermost message; the old message becomes the first cause.
    Error context(std::string outer) const&;
    Error context(std::string outer) &&;

    friend bool operator==(const Error&, const Error&) = default;

  private:
    std::string message_;
    std::vector<std::string> causes_;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) {
    return std::unexpected(std::move(error));
}

// "<system message> (os error <code>)", the display text of an operating-system error.
std::string os_error_text(int code);
// An error value whose message is the operating-system error's display text.
Error os_error(int code);
// Same, from a std::error_code of the system or generic category.
Error os_error(const std::error_code& ec);
// An operating-system error wrapped in a context message (one cause).
Error os_error_with_context(std::string context, int code);

// "out of memory": what an operation returns when an allocation fails.
Error out_of_memory();

// Runs `operation` (which returns a Result), turning an allocation failure inside it, which the
// standard library reports only by throwing, into out_of_memory().
template <class Operation>
auto catch_out_of_memory(Operation&& operation) -> decltype(operation()) {
    try {
        return std::forward<Operation>(operation)();
    } catch (const std::bad_alloc&) {
        return std::unexpected(out_of_memory());
    }
}

// Stops the program with a message: for conditions that cannot occur in normal use.
[[noreturn]] void fatal(const std::string& message);

}  // namespace zembrix
