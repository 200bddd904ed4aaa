// The installer download streams the body to a private temporary file and renames it into
// place only when complete; the launch starts nothing that the maker did not sign.
#include "updater/installer.hpp"

#include <charconv>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/display_path.hpp"
#include "platform/process.hpp"
#include "platform/replace_file.hpp"
#include "platform/signature.hpp"
#include "platform/temp_dir.hpp"
#include "updater/http.hpp"

namespace zembrix::updater {
namespace {

#ifndef ZEMBRIX_UPDATE_PUBLISHER
#error "ZEMBRIX_UPDATE_PUBLISHER must name the maker as the signing certificate's subject does"
#endif
constexpr std::string_view kPublisher = ZEMBRIX_UPDATE_PUBLISHER;

constexpr std::size_t kReadSize = 65536;
constexpr std::size_t kWriteBufferSize = 8192;

// The refusal of an installer beyond kMaxInstallerSize, with what showed it.
Error too_large(const std::string& why) {
    return Error("the installer is too large: more than " +
                     std::to_string(kMaxInstallerSize / (1024 * 1024)) + " MiB",
                 {why});
}

// The version becomes part of a file name, so it may hold no separator or other surprise.
bool is_plain_version(std::string_view version) {
    if (version.empty() || version == "." || version == "..") return false;
    for (const char c : version) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+';
        if (!plain) return false;
    }
    return true;
}

// The announced length only feeds progress reports, so anything unreadable is "unknown".
std::uint64_t announced_length(const std::optional<std::string>& header) {
    if (!header) return 0;
    std::string_view text = *header;
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return 0;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

// Collects small writes into one buffer; writes at least as large as the buffer go straight
// to the file. Dropping it writes out what it still holds, ignoring errors.
class BufferedWriter {
  public:
    explicit BufferedWriter(platform::PrivateFile& file) : file_(file) {
        buffer_.reserve(kWriteBufferSize);
    }
    BufferedWriter(const BufferedWriter&) = delete;
    BufferedWriter& operator=(const BufferedWriter&) = delete;
    ~BufferedWriter() { (void)flush_buffer(); }

    // Forgets what the buffer still holds: the file is to go.
    void discard() { buffer_.clear(); }

    Result<> write_all(std::span<const std::byte> bytes) {
        if (buffer_.size() + bytes.size() > kWriteBufferSize) {
            if (auto flushed = flush_buffer(); !flushed) return flushed;
        }
        if (bytes.size() >= kWriteBufferSize) return file_.write_all(bytes);
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        return {};
    }

    Result<> flush() { return flush_buffer(); }

  private:
    // Once handed to the file the bytes are gone from the buffer, written or not: a failed
    // write ends the download, and the drop does not try them again.
    Result<> flush_buffer() {
        const std::vector<std::byte> pending = std::exchange(buffer_, {});
        buffer_.reserve(kWriteBufferSize);
        return file_.write_all(pending);
    }

    platform::PrivateFile& file_;
    std::vector<std::byte> buffer_;
};

}  // namespace

Result<std::filesystem::path> download_installer(const UpdateManifest& manifest,
                                                 const DownloadProgress& on_progress) {
    if (!is_plain_version(manifest.version))
        return fail("the update's version text \"" + manifest.version +
                    "\" is not a valid version");

    auto response = HttpResponse::get(manifest.installer_url);
    if (!response)
        return fail(response.error().context("failed to download " + manifest.installer_url));
    const std::uint64_t total = announced_length(response->header("Content-Length"));
    if (total > kMaxInstallerSize)
        return fail(too_large(std::to_string(total) + " bytes were announced, more than " +
                              std::to_string(kMaxInstallerSize)));

    const auto folder = platform::private_temp_dir();
    if (!folder) return fail(folder.error());
    const std::filesystem::path final_path =
        *folder / ("Zembrix-Setup-" + manifest.version + ".exe");
    std::filesystem::path part_path = final_path;
    part_path.replace_extension("exe.part");

    auto file = platform::PrivateFile::create(part_path);
    if (!file) return fail(file.error().context("failed to create " + display_path(part_path)));

    std::uint64_t current = 0;
    {
        BufferedWriter writer(*file);
        std::vector<std::byte> buffer(kReadSize);
        for (;;) {
            auto n = response->read(buffer);
            if (!n) return fail(n.error().context("failed to read installer download"));
            if (*n == 0) break;
            if (current + *n > kMaxInstallerSize) {
                writer.discard();
                (void)file->close();
                (void)platform::remove_file_if_present(part_path);
                return fail(too_large("the body grew past " + std::to_string(kMaxInstallerSize) +
                                      " bytes"));
            }
            if (auto written = writer.write_all(std::span(buffer).first(*n)); !written)
                return fail(written.error().context("failed to write installer download"));
            current += *n;
            if (on_progress) on_progress(current, total);
        }
        if (auto flushed = writer.flush(); !flushed)
            return fail(flushed.error().context("failed to finish installer download"));
    }

    if (current == 0) {
        (void)file->close();
        (void)platform::remove_file_if_present(part_path);
        return fail("downloaded installer is empty");
    }
    if (auto made = file->make_owner_executable(); !made)
        return fail(made.error().context("failed to finish installer download"));
    if (auto closed = file->close(); !closed)
        return fail(closed.error().context("failed to finish installer download"));

    if (auto removed = platform::remove_file_if_present(final_path); !removed)
        return fail(os_error_with_context("failed to replace " + display_path(final_path),
                                          removed.error()));
    if (auto renamed = platform::rename_file(part_path, final_path); !renamed)
        return fail(os_error_with_context("failed to finalize " + display_path(final_path),
                                          renamed.error()));
    return final_path;
}

Result<> launch_installer(const std::filesystem::path& path) {
    const std::string refused =
        "the installer's signature could not be verified: " + display_path(path);
    const auto signer = platform::verify_signature(path);
    if (!signer) return fail(refused);
    // A sound signature proves only who signed: whoever can change the manifest could hand
    // out a program signed by anyone with a code-signing certificate.
    // The signer found is part of the one line both front ends show.
    if (!signer->signs_code)
        return fail(refused + " (the certificate of \"" + signer->name +
                    "\" that signed it is not meant for code signing)");
    if (signer->name != kPublisher)
        return fail(refused + " (signed by \"" + signer->name + "\", not by the publisher \"" +
                    std::string(kPublisher) + "\")");
    if (auto started = platform::spawn_detached(path, {"/CLOSEAPPLICATIONS"}); !started)
        return fail(started.error().context("failed to launch " + display_path(path)));
    return {};
}

}  // namespace zembrix::updater
