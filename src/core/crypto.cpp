/*
 * Wraps OpenSSL for digests, HMAC, Base64 encoding and random bytes, and does Base64 decoding and
 * hex by hand; randomToken and uuidV4 both draw from randomBytes, which throws rather than return
 * bytes it could not get.
 */
#include "core/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

namespace torvane::crypto {

std::string sha256(std::string_view data) {
    unsigned char out[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
    return std::string(reinterpret_cast<char*>(out), sizeof out);
}

std::string hmacSha256(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out, &len);
    // HMAC sets len to the digest size, 32 for SHA-256, so only that much of the larger buffer is
    // returned.
    return std::string(reinterpret_cast<char*>(out), len);
}

std::string base64Encode(std::string_view data) {
    // Four characters per started group of three bytes: 5 bytes give 8 characters ending in one
    // '=', and an empty input gives an empty string.
    std::string out(4 * ((data.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

namespace {
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

Result<std::string> base64Decode(std::string_view text) {
    // Strict standard decoding: length a multiple of four, padding only at
    // the end. EVP_DecodeBlock is too lenient about both.
    if (text.size() % 4 != 0) return Error("illegal base64 data at input byte " + std::to_string(text.size()));
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + static_cast<std::size_t>(k)];
            bool last = i + 4 == text.size();
            // '=' is accepted only in the third or fourth place of the final group, and one in the
            // third place needs one in the fourth: "TQ==" has pad 2 and "TWE=" pad 1, while "TQ=A"
            // fails at its third byte.
            if (c == '=' && last && k >= 2) {
                if (k == 2 && text[i + 3] != '=')
                    return Error("illegal base64 data at input byte " + std::to_string(i + 2));
                v[k] = 0;
                ++pad;
                continue;
            }
            // A data character after a '=' in the same group is refused; a '=' anywhere else falls
            // through to base64Value and fails there.
            if (pad > 0)
                return Error("illegal base64 data at input byte " + std::to_string(i + static_cast<std::size_t>(k)));
            v[k] = base64Value(c);
            if (v[k] < 0)
                return Error("illegal base64 data at input byte " + std::to_string(i + static_cast<std::size_t>(k)));
        }
        unsigned n = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12) |
                     (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
        // Each group packs 24 bits; pad 1 keeps two bytes and pad 2 keeps one, so "TQ==" decodes
        // to the single byte 0x4D.
        out.push_back(static_cast<char>((n >> 16) & 0xFF));
        if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
    }
    return out;
}

std::string hexEncode(std::string_view data) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (unsigned char c : data) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0xF]);
    }
    return out;
}

std::string randomBytes(std::size_t length) {
    std::string bytes(length, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(length)) != 1) {
        throw std::runtime_error("no cryptographic randomness available");
    }
    return bytes;
}

std::string randomToken(std::size_t length) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    const std::string bytes = randomBytes(length);
    std::string out(length, '\0');
    // The alphabet has 64 characters, so the low six bits of each random byte pick one of them
    // evenly.
    for (std::size_t i = 0; i < length; ++i) out[i] = alphabet[static_cast<unsigned char>(bytes[i]) & 63];
    return out;
}

std::string uuidV4() {
    std::string b = randomBytes(16);
    // Setting these bits leaves 122 of the 128 bits random; the hex is then split 8-4-4-4-12 into
    // the 36-character form.
    b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    std::string hex = hexEncode(b);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

}  // namespace torvane::crypto
