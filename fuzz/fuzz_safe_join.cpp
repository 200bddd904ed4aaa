// Joins arbitrary entry paths below a destination: whatever is accepted must stay below it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "extraction/unpack.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view relative(reinterpret_cast<const char*>(data), size);
    // A fixed destination: every accepted join must lie below it.
    const std::filesystem::path destination = "/dest/root";
    auto joined = zembrix::extraction::safe_join(destination, relative);
    if (!joined) return 0;
    // Empty or absolute, the rest would not lie below the destination; a join to the destination
    // itself gives ".", which the loop rejects.
    const std::filesystem::path rest = joined->lexically_relative(destination);
    if (rest.empty() || rest.is_absolute()) std::abort();
    for (const auto& part : rest) {
        const std::string& name = part.native();
        // Each part must be a real name, with no backslash or NUL in it.
        if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string::npos ||
            name.find('\0') != std::string::npos)
            std::abort();
    }
    // The joined path must already be in normal form.
    if (joined->lexically_normal() != *joined) std::abort();
    return 0;
}
