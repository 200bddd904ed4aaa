// Checking a downloaded program's code signature before it is started.
#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace zembrix::platform {

// Verifies the Authenticode signature of the Windows executable (PE file) at `path`: one
// embedded PKCS#7 signature whose image digest (SHA-256, -384 or -512) matches the file as it
// is, whose signer may sign code, and whose chain ends in a trusted root. The roots are those
// of the file named by SSL_CERT_FILE when it is set, otherwise the system's bundle.
// Returns success only then; fails with a text naming the first reason it does not hold.
Result<> verify_signature(const std::filesystem::path& path);

}  // namespace zembrix::platform
