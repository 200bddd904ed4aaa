// Holds arbitrary lists of entry paths (one a line) to the rules of their places, with the
// keyed hash and with hashes that collide, against a plain set of the joined names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_error.hpp"
#include "archive/budget.hpp"
#include "archive/entry_components.hpp"
#include "archive/entry_rules.hpp"

namespace {

using namespace zembrix;

std::uint64_t same_hash(std::uint32_t, std::string_view) {
    return 7;
}

std::uint64_t first_byte_hash(std::uint32_t parent, std::string_view name) {
    return parent * 31 + (name.empty() ? 0 : static_cast<unsigned char>(name[0]));
}

// What the rules say of `files`, found the plain way: the first path that leaves the
// destination, or meets an earlier one at its place or across a folder.
std::string expected(const std::vector<archive::FileMetadata>& files) {
    std::set<std::string> placed_files, folders;
    for (const archive::FileMetadata& file : files) {
        auto names = archive::entry_names(file.relative_path);
        if (!names) return names.error().message();
        std::string joined;
        for (std::size_t k = 0; k < names->size(); ++k) {
            if (k > 0) joined += '/';
            joined += (*names)[k];
            if (k + 1 < names->size() && placed_files.contains(joined))
                return archive::to_error(archive::FileAndFolder{file.relative_path}).message();
        }
        if (placed_files.contains(joined))
            return archive::to_error(archive::DuplicatePath{file.relative_path}).message();
        if (folders.contains(joined))
            return archive::to_error(archive::FileAndFolder{file.relative_path}).message();
        placed_files.insert(joined);
        for (std::size_t at = joined.find('/'); at != std::string::npos;
             at = joined.find('/', at + 1))
            folders.insert(joined.substr(0, at));
    }
    return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<archive::FileMetadata> files;
    for (std::size_t at = 0; at <= input.size() && files.size() < 400;) {
        const std::size_t end = std::min(input.find('\n', at), input.size());
        files.emplace_back().relative_path = std::string(input.substr(at, end - at));
        at = end + 1;
    }
    const std::string want = expected(files);
    for (const auto hash : {&archive::detail::keyed_place_hash, &same_hash, &first_byte_hash}) {
        archive::MemoryBudget budget(std::uint64_t{1} << 30);
        const auto checked = archive::detail::check_places(files, budget, hash);
        if ((checked ? std::string() : checked.error().message()) != want) std::abort();
        if (budget.left() != std::uint64_t{1} << 30) std::abort();
    }
    return 0;
}
