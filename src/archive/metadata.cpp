// Reading an archive for its metadata alone, held to the rules of every reader.
#include "archive/metadata.hpp"

#include "archive/archive_error.hpp"
#include "archive/entry_rules.hpp"
#include "archive/payload_reader.hpp"

namespace zembrix::archive {

// Version is checked first, so metadata failing both checks reports UnsupportedVersion.
Result<> validate_metadata(const ArchiveMetadata& metadata) {
    if (metadata.version != 1)
        return std::unexpected(to_error(UnsupportedVersion{metadata.version}));
    if (metadata.algorithm != "ZSTD") return std::unexpected(to_error(InvalidHeader{}));
    return {};
}

Result<ArchiveMetadata> read_archive_metadata(const std::filesystem::path& path) {
    // Runs inside catch_out_of_memory, like pack_operation, so a failed allocation comes back as
    // an error rather than escaping.
    return catch_out_of_memory([&]() -> Result<ArchiveMetadata> {
        MemoryBudget budget = MemoryBudget::for_operation();
        auto reader = PayloadReader::open(path, 0, nullptr, budget);
        if (!reader) return std::unexpected(std::move(reader.error()));
        auto rules = ArchiveRules::read_head(**reader, budget, true);
        if (!rules) return std::unexpected(std::move(rules.error()));
        // The metadata is returned only once finish succeeds, so an error anywhere later in the
        // archive fails the whole call.
        if (auto rest = (*reader)->finish(); !rest) return std::unexpected(std::move(rest.error()));
        return (*rules)->take_metadata();
    });
}

}  // namespace zembrix::archive
