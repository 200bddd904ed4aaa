// Checking a downloaded program's code signature before it is started.
#pragma once

#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace zembrix::platform {

// Who made a signature that holds.
struct Signer {
    // The common name in the signing certificate's subject (the whole subject in RFC 2253
    // form when it has no common name or several).
    std::string name;
    // Whether the signing certificate is meant for code signing: an extended key usage naming
    // code signing and, where it gives a key usage, digital signatures among it.
    bool signs_code = false;
};

// Verifies the Authenticode signature of the Windows executable (PE file) at `path`: one
// embedded PKCS#7 signature whose image digest (SHA-256, -384 or -512) matches the file as it
// is, and whose chain ends in a trusted root through issuers that may issue for code signing.
// The roots are those of the file named by SSL_CERT_FILE when it is set, otherwise the
// system's bundle. Returns the signer only then, for the caller to judge who it is and what
// its certificate is for; fails with a text naming the first reason it does not hold.
Result<Signer> verify_signature(const std::filesystem::path& path);

}  // namespace zembrix::platform
