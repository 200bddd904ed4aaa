// Drawing of the terminal bar with plain ANSI escapes: carriage return and erase-line to
// redraw in place, SGR colours for the done and remaining parts.
#include "archive/progress_bar.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <span>

#include "core/console.hpp"
#include "platform/file_io.hpp"

namespace zembrix::archive {
namespace {

// Bar cells drawn between the brackets; render_progress_line counts them in the fixed part of each
// line's width.
constexpr std::size_t bar_width = 40;
constexpr std::string_view cyan = "\x1b[36m";
constexpr std::string_view blue = "\x1b[34m";
constexpr std::string_view reset = "\x1b[0m";
// Carriage return to column 0, then erase the whole line; written before each redraw and when the
// bar is suspended or finished.
constexpr std::string_view erase_line = "\r\x1b[2K";
// 50 ms between redraws, so at most 20 draws a second.
constexpr auto redraw_interval = std::chrono::milliseconds(50);

void write_all(int fd, std::string_view text) {
    // A bar that cannot be drawn is dropped.
    (void)platform::write_all(fd, std::as_bytes(std::span(text)));
}

std::size_t terminal_columns(int fd) {
    struct winsize size {};
    // The query fails when `fd` is not a terminal; 0 then means the width is unknown and the
    // message is left at full length.
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0) return size.ws_col;
    return 0;
}

// The longest prefix of `text` with at most `limit` code points.
std::string_view first_code_points(std::string_view text, std::size_t limit) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only bytes not of the form 10xxxxxx start a code point, so a multi-byte character is
        // never split. For "héllo" with limit 2 the scan returns at 'l' (byte 3), giving "hé".
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (count == limit) return text.substr(0, i);
            ++count;
        }
    }
    return text;
}

}  // namespace

namespace detail {

std::string render_progress_line(std::string_view message, std::uint64_t position,
                                 std::uint64_t length, std::size_t columns) {
    // Names in the message are shown escaped, so they cannot move the cursor or break the line.
    const std::string shown = console_escaped(message);
    message = shown;
    const std::string counts = std::to_string(position) + "/" + std::to_string(length);
    if (columns > 0) {
        // Keep the line one character short of the width so it never wraps, since a wrapped
        // line could not be erased in place.
        const std::size_t fixed = 1 + 1 + bar_width + 1 + 1 + counts.size();
        // A terminal too narrow for even the fixed part drops the message entirely rather than
        // wrapping.
        const std::size_t room = columns > fixed + 1 ? columns - fixed - 1 : 0;
        message = first_code_points(message, room);
    }
    std::size_t filled = 0;
    if (length > 0) {
        const std::uint64_t done = std::min(position, length);
        // Long double keeps done * 40 from overflowing 64 bits. For 3/10 this gives 120 / 10 = 12
        // filled cells; a position past the length is capped, so the bar never overfills.
        filled = static_cast<std::size_t>(static_cast<long double>(done) * bar_width /
                                          static_cast<long double>(length));
    }
    // One '>' marks the front once progress has begun and the bar is not yet full. For 3/10 this
    // gives 12 '=', one '>' and 27 spaces, always 40 cells in all.
    const std::size_t head = length > 0 && position > 0 && filled < bar_width;
    std::string line;
    line.reserve(message.size() + counts.size() + bar_width + 32);
    line.append(message);
    line.append(" [");
    line.append(cyan);
    line.append(filled, '=');
    line.append(head, '>');
    line.append(reset);
    line.append(blue);
    line.append(bar_width - filled - head, ' ');
    line.append(reset);
    line.append("] ");
    line.append(counts);
    return line;
}

bool redraw_due(std::optional<std::chrono::steady_clock::time_point> last,
                std::chrono::steady_clock::time_point now) {
    return !last || now - *last >= redraw_interval;
}

}  // namespace detail

ProgressBar::ProgressBar(std::string initial_message, int fd, bool draw)
    : message_(std::move(initial_message)), fd_(fd), draw_(draw) {
    // A drawing bar shows itself at once, with an empty bar and "0/0".
    draw_if_due();
}

ProgressBar::~ProgressBar() {
    finish_and_clear();
}

void ProgressBar::report(const ProgressPayload& payload) {
    // Once finished, reports are ignored, so a cleared line is never drawn again.
    if (finished_) return;
    length_ = payload.total;
    position_ = payload.current;
    message_ = payload.message;
    draw_if_due();
}

ProgressCallback ProgressBar::sink() {
    return [this](ProgressPayload payload) { report(payload); };
}

void ProgressBar::suspend_line() {
    if (draw_ && drawn_) write_all(fd_, erase_line);
    drawn_ = false;
    // Forgetting the last draw makes the next report redraw at once instead of waiting out the
    // interval.
    last_draw_.reset();
}

void ProgressBar::finish_and_clear() {
    if (finished_) return;
    finished_ = true;
    // Nothing is erased when nothing was drawn, so a bar off a terminal writes no bytes at all.
    if (draw_ && drawn_) write_all(fd_, erase_line);
}

void ProgressBar::draw_if_due() {
    if (!draw_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!detail::redraw_due(last_draw_, now)) return;
    last_draw_ = now;
    std::string text(erase_line);
    // The width is looked up at every draw, so a resized terminal is followed.
    text += detail::render_progress_line(message_, position_, length_, terminal_columns(fd_));
    write_all(fd_, text);
    drawn_ = true;
}

std::unique_ptr<ProgressBar> make_progress_bar(std::string initial_message) {
    return std::make_unique<ProgressBar>(std::move(initial_message), STDERR_FILENO,
                                         ::isatty(STDERR_FILENO) == 1);
}

Result<> run_with_progress_bar(
    std::string initial_message,
    const std::function<Result<>(const ProgressCallback&, const LinePrinter&)>& operation) {
    const auto bar = make_progress_bar(std::move(initial_message));
    const LinePrinter printer = [&bar](std::string_view line) {
        // The bar's line is erased before each printed line; the next report draws it again below.
        bar->suspend_line();
        print_line(line);
    };
    Result<> result = operation(bar->sink(), printer);
    bar->finish_and_clear();
    return result;
}

}  // namespace zembrix::archive
