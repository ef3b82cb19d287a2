// Signed releases: when the build names a release public key, a release's
// manifest.json must come with manifest.json.sig, a detached Ed25519
// signature (Base64) over the manifest's exact bytes. The manifest names
// the executable's digest, so a verified manifest vouches for the download
// too.
#pragma once

#include <string_view>

#include "core/result.hpp"

namespace torvane {

inline constexpr const char* kReleaseSignatureInvalid = "release signature invalid";

// Succeeds when `signatureText` (Base64, white space around it ignored)
// is a valid Ed25519 signature of `message` by `publicKey`. The key is
// Base64 of either the raw 32-byte public key or its DER SubjectPublicKeyInfo
// (what `openssl pkey -pubout -outform DER` writes). Any failure is
// "release signature invalid", with the reason as its cause where there is
// more to say than that the signature does not match.
Status verifyReleaseSignature(std::string_view publicKey, std::string_view message, std::string_view signatureText);

}  // namespace torvane
