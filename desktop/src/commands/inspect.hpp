// The page's archive inspection: the stored metadata and one row per stored file.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "archive/records.hpp"
#include "framework/args.hpp"
#include "framework/command.hpp"

namespace zembrix::desktop::commands {

struct InspectEntry {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;  // 64 lower-case hex digits

    friend bool operator==(const InspectEntry&, const InspectEntry&) = default;
};

struct InspectResult {
    std::uint16_t version = 0;
    std::string algorithm;
    std::uint64_t original_size = 0;
    std::uint64_t compressed_size = 0;
    std::vector<InspectEntry> files;

    friend bool operator==(const InspectResult&, const InspectResult&) = default;
};

// One entry per file, same order: stored path, size and digest text.
std::vector<InspectEntry> to_inspect_entries(std::vector<archive::FileMetadata> files);

// Reads and decodes the whole archive and gives its stored metadata; the failure text is the
// reader's outermost message. Checks no digest and no size.
std::expected<InspectResult, std::string> inspect_archive_job(const std::string& archive);

// {"version":…,"algorithm":…,"original_size":…,"compressed_size":…,
//  "files":[{"path":…,"size":…,"sha256":…},…]}.
framework::Json to_json(const InspectResult& result);

// The task: reads "archive", then runs the job on the blocking pool; its reply is the JSON
// object.
framework::TaskStart inspect_task(framework::CommandArgs call);

}  // namespace zembrix::desktop::commands
