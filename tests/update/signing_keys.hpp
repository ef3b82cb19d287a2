// Ed25519 key pairs for the signed-release tests, made fresh by OpenSSL.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "core/crypto.hpp"

namespace releasetest {

class SigningKey {
public:
    SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {}

    // Base64 of the raw 32-byte public key.
    std::string publicKey() const {
        unsigned char raw[32];
        std::size_t length = sizeof raw;
        EVP_PKEY_get_raw_public_key(key_.get(), raw, &length);
        return torvane::crypto::base64Encode(std::string_view(reinterpret_cast<char*>(raw), length));
    }

    // Base64 of the DER SubjectPublicKeyInfo, as `openssl pkey -pubout
    // -outform DER | base64` writes it.
    std::string publicKeyDer() const {
        unsigned char* der = nullptr;
        const int length = i2d_PUBKEY(key_.get(), &der);
        std::string out = torvane::crypto::base64Encode(std::string_view(reinterpret_cast<char*>(der), length));
        OPENSSL_free(der);
        return out;
    }

    // Base64 of the detached signature over `message`, with a line feed as
    // `base64` writes one.
    std::string sign(std::string_view message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
        unsigned char signature[64];
        std::size_t length = sizeof signature;
        EVP_DigestSign(ctx.get(), signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size());
        return torvane::crypto::base64Encode(std::string_view(reinterpret_cast<char*>(signature), length)) + "\n";
    }

    // The private key as a PEM file, as `openssl genpkey -algorithm ed25519`
    // writes it.
    bool writePem(const std::string& path) const {
        FILE* f = std::fopen(path.c_str(), "w");
        if (!f) return false;
        const bool ok = PEM_write_PrivateKey(f, key_.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
        return std::fclose(f) == 0 && ok;
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

}  // namespace releasetest
