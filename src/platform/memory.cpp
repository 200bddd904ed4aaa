// The kernel's own estimate of available memory, from /proc/meminfo.
#include "platform/memory.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>

namespace zembrix::platform {
namespace {

// The value in KiB of the line "<key>: <value> kB", if there is one.
std::optional<std::uint64_t> field_kib(std::string_view text, std::string_view key) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != ':')
            continue;
        line.remove_prefix(key.size() + 1);
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        std::uint64_t value = 0;
        const auto [rest, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
        if (ec != std::errc{}) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> memory_available() {
    const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[8192];
    std::size_t length = 0;
    while (length < sizeof buffer) {
        const ssize_t n = ::read(fd, buffer + length, sizeof buffer - length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        length += static_cast<std::size_t>(n);
    }
    ::close(fd);
    const std::string_view text(buffer, length);
    const auto available = field_kib(text, "MemAvailable");
    if (!available) return std::nullopt;
    const std::uint64_t swap = field_kib(text, "SwapFree").value_or(0);
    return (*available + swap) * 1024;
}

}  // namespace zembrix::platform
