// Small wrappers over OpenSSL for the hashes and encodings the program uses.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace torvane::crypto {

// Raw 32-byte digests.
std::string sha256(std::string_view data);
std::string hmacSha256(std::string_view key, std::string_view data);

// Standard Base64 with padding.
std::string base64Encode(std::string_view data);
// Standard Base64 with padding; anything else is an error.
Result<std::string> base64Decode(std::string_view text);

// Lower-case hexadecimal.
std::string hexEncode(std::string_view data);

// Bytes from a cryptographic source.
std::string randomBytes(std::size_t length);

// URL-safe random text of `length` characters from a cryptographic source.
std::string randomToken(std::size_t length);

// A random version-4 UUID in its 36-character lower-case form.
std::string uuidV4();

}  // namespace torvane::crypto
