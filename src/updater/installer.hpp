// Downloading the offered installer into the temporary folder, and starting it once its
// signature has been checked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "core/error.hpp"
#include "updater/manifest.hpp"

namespace zembrix::updater {

// The largest installer downloaded: one of this program is a few MiB, and a body without end
// must not fill the disk.
inline constexpr std::uint64_t kMaxInstallerSize = 512ull * 1024 * 1024;

// Called after each chunk with the bytes received so far and the length the server announced
// (0 when unknown); it cannot stop the download.
using DownloadProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

// Downloads `manifest.installer_url` to "Zembrix-Setup-<version>.exe" in the current user's
// own temporary folder (platform::private_temp_dir), writing "<that name>.part" first and
// renaming it when complete (an older file of the final name is replaced). Returns the final
// path. Fails, before anything is fetched, when the version is not a plain version text (ASCII
// letters, digits, ".", "-", "+"; not empty, "." or ".."); with "the installer is too large:
// more than 512 MiB" when the server announces more than kMaxInstallerSize bytes (before
// anything is written) or sends more (the part file is then removed); otherwise with "failed to
// download <url>", the folder's own error when there is no such folder, "failed to create
// <part path>", "failed to read installer download", "failed to write installer download", "failed
// to finish installer download", "downloaded installer is empty", "failed to replace <path>" or
// "failed to finalize <path>", with the underlying error as cause. Blocking; calls `on_progress` on
// the calling thread.
Result<std::filesystem::path> download_installer(const UpdateManifest& manifest,
                                                 const DownloadProgress& on_progress);

// Verifies the installer's code signature, and that its signer is the maker (the publisher
// named at build time, as the common name of the signing certificate's subject) with a
// certificate meant for code signing; then starts it with the one argument
// "/CLOSEAPPLICATIONS" and returns without waiting for it. Fails with "the installer's signature
// could not be verified: <path>" (the file is then neither started nor removed), followed for a
// sound signature of anyone else by the signer found in parentheses, or with "failed to launch
// <path>" and the system's error.
Result<> launch_installer(const std::filesystem::path& path);

}  // namespace zembrix::updater
