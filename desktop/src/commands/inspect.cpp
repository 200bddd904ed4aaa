// Inspection reads the whole archive like every other operation but checks nothing beyond
// what reading does: it reports the stored values.
#include "commands/inspect.hpp"

#include "archive/metadata.hpp"
#include "core/hex.hpp"
#include "core/utf8.hpp"

namespace zembrix::desktop::commands {

using framework::Json;

// Takes the list by value and moves each path out; each digest becomes hex text.
std::vector<InspectEntry> to_inspect_entries(std::vector<archive::FileMetadata> files) {
    std::vector<InspectEntry> entries;
    entries.reserve(files.size());
    for (auto& file : files)
        entries.push_back({std::move(file.relative_path), file.size, hex_text(file.sha256)});
    return entries;
}

// A read failure becomes the error's outermost message made valid UTF-8. On success the metadata
// is moved field by field into the result.
std::expected<InspectResult, std::string> inspect_archive_job(const std::string& archive) {
    auto read = archive::read_archive_metadata(archive);
    if (!read) return std::unexpected(utf8_lossy(read.error().message()));
    archive::ArchiveMetadata& metadata = *read;
    InspectResult result;
    result.version = metadata.version;
    result.algorithm = std::move(metadata.algorithm);
    result.original_size = metadata.original_size;
    result.compressed_size = metadata.compressed_size;
    result.files = to_inspect_entries(std::move(metadata.files));
    return result;
}

Json to_json(const InspectResult& result) {
    Json files = Json::array();
    for (const InspectEntry& entry : result.files) {
        Json item = Json::object();
        // Paths and the algorithm name are made valid UTF-8 only here, at JSON time, so
        // InspectResult keeps the stored text.
        item["path"] = utf8_lossy(entry.path);
        item["size"] = entry.size;
        item["sha256"] = entry.sha256;
        files.push_back(std::move(item));
    }
    Json json = Json::object();
    json["version"] = result.version;
    json["algorithm"] = utf8_lossy(result.algorithm);
    json["original_size"] = result.original_size;
    json["compressed_size"] = result.compressed_size;
    json["files"] = std::move(files);
    return json;
}

// Unlike pack, unpack and verify, inspection takes no exit hold and sends no progress events. An
// argument error refuses the task before any work is queued.
framework::TaskStart inspect_task(framework::CommandArgs call) {
    return [call = std::move(call)]() -> std::expected<framework::BlockingWork, std::string> {
        auto archive = framework::read_string(call, "archive");
        if (!archive) return std::unexpected(std::move(archive.error()));
        return [archive = std::move(*archive)]() -> std::expected<Json, std::string> {
            auto result = inspect_archive_job(archive);
            if (!result) return std::unexpected(std::move(result.error()));
            return to_json(*result);
        };
    };
}

}  // namespace zembrix::desktop::commands
