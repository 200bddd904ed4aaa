// Fixtures for the operation tests: archives built entry by entry (hostile ones included)
// and a progress sink that records every report.
#pragma once

#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/budget.hpp"
#include "archive/digest.hpp"
#include "archive/format.hpp"
#include "core/progress.hpp"

namespace zembrix::testing {

struct EntrySpec {
    EntrySpec(std::string path_, std::string data_, std::optional<std::int64_t> time_ = 1700000000,
              bool wrong_digest_ = false, std::optional<std::uint64_t> size_ = std::nullopt)
        : path(std::move(path_)),
          data(std::move(data_)),
          time(time_),
          wrong_digest(wrong_digest_),
          size(size_) {}

    std::string path;
    std::string data;
    std::optional<std::int64_t> time = 1700000000;
    bool wrong_digest = false;
    std::optional<std::uint64_t> size;  // recorded size when it should disagree with the data
};

// The payload holding `entries` in order; `tweak` may change it (for example a files list that
// differs from the entries). The entries' bytes are the payload's own.
inline archive::ArchivePayload make_payload(
    const std::vector<EntrySpec>& entries,
    const std::function<void(archive::ArchivePayload&)>& tweak = {}) {
    archive::ArchivePayload payload;
    payload.storage.reserve(entries.size());
    for (const EntrySpec& spec : entries) {
        Bytes data(spec.data.size());
        if (!spec.data.empty()) std::memcpy(data.data(), spec.data.data(), spec.data.size());
        payload.storage.push_back(std::move(data));
        archive::PackedEntry entry;
        entry.data = payload.storage.back();
        entry.metadata.relative_path = spec.path;
        entry.metadata.size = spec.size.value_or(spec.data.size());
        entry.metadata.modified_unix_seconds = spec.time;
        entry.metadata.sha256 = archive::sha256_digest(entry.data);
        if (spec.wrong_digest) entry.metadata.sha256[0] ^= std::byte{1};
        payload.metadata.original_size += spec.data.size();
        payload.entries.push_back(std::move(entry));
    }
    payload.metadata.files = archive::file_list_from_entries(payload.entries);
    if (tweak) tweak(payload);
    return payload;
}

// The encoded payload of `entries`, uncompressed, as make_payload makes it.
inline std::string raw_payload(const std::vector<EntrySpec>& entries,
                               const std::function<void(archive::ArchivePayload&)>& tweak = {}) {
    const Bytes raw = archive::encode_records(make_payload(entries, tweak));
    return std::string(reinterpret_cast<const char*>(raw.data()), raw.size());
}

// Writes an archive holding `entries` in order, as make_payload makes them.
inline std::filesystem::path write_archive(
    const std::filesystem::path& path, const std::vector<EntrySpec>& entries,
    const std::function<void(archive::ArchivePayload&)>& tweak = {}) {
    archive::ArchivePayload payload = make_payload(entries, tweak);
    auto compressed = archive::encode_payload(payload);
    if (!compressed || !archive::write_archive_file(path, *compressed)) std::abort();
    return path;
}

// Sets every operation's budget for the test's length.
struct ScopedBudget {
    explicit ScopedBudget(std::uint64_t bytes) { archive::detail::set_memory_budget(bytes); }
    ~ScopedBudget() { archive::detail::set_memory_budget(std::nullopt); }
    ScopedBudget(const ScopedBudget&) = delete;
    ScopedBudget& operator=(const ScopedBudget&) = delete;
};

struct Recorder {
    std::vector<ProgressPayload> reports;
    ProgressCallback callback() {
        return [this](ProgressPayload p) { reports.push_back(std::move(p)); };
    }
};

struct Lines {
    std::vector<std::string> lines;
    std::function<void(std::string_view)> printer() {
        return [this](std::string_view line) { lines.emplace_back(line); };
    }
};

// What one run of an operation returned, reported and printed.
struct OperationRun {
    Result<> result;
    std::vector<ProgressPayload> reports;
    std::vector<std::string> lines;
};

// Runs `operation(progress callback, line printer)` with recording sinks.
template <class Operation>
OperationRun run_operation(Operation&& operation) {
    Recorder recorder;
    Lines lines;
    OperationRun run{operation(recorder.callback(), lines.printer()), {}, {}};
    run.reports = std::move(recorder.reports);
    run.lines = std::move(lines.lines);
    return run;
}

// `text` with every "{}" replaced by `path`: rows that name the test's temporary folder.
inline std::string filled(std::string text, const std::filesystem::path& path) {
    for (auto at = text.find("{}"); at != std::string::npos; at = text.find("{}"))
        text.replace(at, 2, path.string());
    return text;
}

// A table row's `name` as a test name: its words run together, each begun with a capital.
template <class Row>
std::string row_test_name(const ::testing::TestParamInfo<Row>& info) {
    std::string name;
    bool word_start = true;
    for (const char ch : std::string_view(info.param.name)) {
        if (std::isalnum(static_cast<unsigned char>(ch))) {
            name +=
                word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
            word_start = false;
        } else {
            word_start = true;
        }
    }
    return name;
}

}  // namespace zembrix::testing
