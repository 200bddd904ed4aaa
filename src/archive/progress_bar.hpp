// The console runners' terminal progress bar, drawn on the standard error stream.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/progress.hpp"

namespace zembrix::archive {

// One line "{msg} [{bar:40.cyan/blue}] {pos}/{len}" with the characters "=> ", redrawn at
// most 20 times a second, and only when the standard error stream is a terminal.
class ProgressBar {
  public:
    // Draws to file descriptor `fd` when `draw` is true; starts with length and position 0.
    ProgressBar(std::string initial_message, int fd, bool draw);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // Sets the length, then the position, then the message, and redraws when it is time.
    void report(const ProgressPayload& payload);
    // A progress callback that feeds this bar; the bar must outlive it.
    ProgressCallback sink();
    // Erases the drawn line so that a line printed next stands on its own; the next report
    // draws the bar again.
    void suspend_line();
    // Ends the bar and erases its line; later reports are ignored. Idempotent.
    void finish_and_clear();

  private:
    void draw_if_due();

    std::string message_;
    std::uint64_t length_ = 0;
    std::uint64_t position_ = 0;
    int fd_;
    bool draw_;
    bool finished_ = false;
    bool drawn_ = false;
    std::optional<std::chrono::steady_clock::time_point> last_draw_;
};

// The bar of a console runner, with its initial message ("Packing", "Unpacking", "Verifying").
std::unique_ptr<ProgressBar> make_progress_bar(std::string initial_message);

// Prints an operation's summary line.
using LinePrinter = std::function<void(std::string_view)>;

// Runs `operation` with a fresh bar as its sink and a printer that lifts the bar off its line
// before the summary is printed, then finishes and clears the bar on success and on failure
// alike, and returns the operation's result.
Result<> run_with_progress_bar(
    std::string initial_message,
    const std::function<Result<>(const ProgressCallback&, const LinePrinter&)>& operation);

namespace detail {

// One drawn line without the leading carriage return: the message (its control characters
// escaped, then shortened to fit `columns` when that is not 0), then the coloured bar and
// "pos/len".
std::string render_progress_line(std::string_view message, std::uint64_t position,
                                 std::uint64_t length, std::size_t columns);

// True when a redraw at `now` keeps to 20 a second after the one at `last` (if any).
bool redraw_due(std::optional<std::chrono::steady_clock::time_point> last,
                std::chrono::steady_clock::time_point now);

}  // namespace detail
}  // namespace zembrix::archive
