// What may stand where a settings file belongs, for both programs' readers: the files they
// take, and the places that must give the defaults at once (no wait on a FIFO, no endless read
// of a device, nothing beyond 64 KiB).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace zembrix::testing {

struct SettingsPlace {
    std::string label;
    std::function<void(const std::filesystem::path&)> make;  // makes it at the given path
    bool read;  // whether a reader takes `content` from it
};

// The places, each taking `content` (a settings file shorter than 64 KiB) where it holds
// anything.
inline std::vector<SettingsPlace> settings_places(const std::string& content) {
    namespace fs = std::filesystem;
    const auto padded = [content](std::size_t size) {
        return [content, size](const fs::path& at) {
            fs::create_directories(at.parent_path());
            std::ofstream(at, std::ios::binary)
                << content << std::string(size - content.size(), ' ');
        };
    };
    const auto linked = [](std::function<void(const fs::path&)> target) {
        return [target](const fs::path& at) {
            const fs::path real = at.parent_path() / "target";
            target(real);
            fs::create_symlink(real, at);
        };
    };
    const auto fifo = [](const fs::path& at) {
        fs::create_directories(at.parent_path());
        ::mkfifo(at.c_str(), 0600);
    };
    return {
        {"64 KiB exactly", padded(64 * 1024), true},
        {"a link to a file", linked(padded(content.size())), true},
        {"a byte beyond 64 KiB", padded(64 * 1024 + 1), false},
        {"2 GiB",
         [content](const fs::path& at) {
             fs::create_directories(at.parent_path());
             std::ofstream(at, std::ios::binary) << content;
             fs::resize_file(at, std::uintmax_t{2} << 30);  // sparse: nothing is written
         },
         false},
        {"a FIFO without a writer", fifo, false},
        {"a link to a FIFO", linked(fifo), false},
        {"a link to /dev/zero",
         [](const fs::path& at) {
             fs::create_directories(at.parent_path());
             fs::create_symlink("/dev/zero", at);
         },
         false},
    };
}

}  // namespace zembrix::testing
