/*
 * Checks a detached Ed25519 signature through OpenSSL's EVP interface. The public key text is
 * decoded into an EVP_PKEY first, then the signature text, and only then is the message verified.
 * Every failure comes back as kReleaseSignatureInvalid, and the thread's OpenSSL error queue is
 * cleared whenever OpenSSL has refused something.
 */
#include "update/release_signature.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "core/crypto.hpp"
#include "core/text.hpp"

namespace torvane {

namespace {

constexpr std::size_t kRawPublicKeySize = 32;
constexpr std::size_t kSignatureSize = 64;

using PublicKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Result<PublicKey> decodePublicKey(std::string_view text) {
    const Error invalid("release public key is not a Base64 Ed25519 public key");
    auto bytes = crypto::base64Decode(trimWhiteSpace(text));
    if (!bytes) return invalid;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes->data());
    PublicKey key(nullptr, &EVP_PKEY_free);
    // Exactly 32 decoded bytes are taken as a raw key. Any other length is parsed as DER
    // SubjectPublicKeyInfo.
    if (bytes->size() == kRawPublicKeySize) {
        key.reset(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, data, bytes->size()));
    } else {
        key.reset(d2i_PUBKEY(nullptr, &data, static_cast<long>(bytes->size())));
    }
    // d2i_PUBKEY also accepts keys of other algorithms, so the type is checked. An RSA or EC key
    // is refused just like undecodable bytes.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        ERR_clear_error();
        return invalid;
    }
    return key;
}

}  // namespace

Status verifyReleaseSignature(std::string_view publicKey, std::string_view message, std::string_view signatureText) {
    auto key = decodePublicKey(publicKey);
    if (!key) return Error(kReleaseSignatureInvalid, key.error());
    auto signature = crypto::base64Decode(trimWhiteSpace(signatureText));
    // Ed25519 signatures are always 64 bytes. Any other length is refused before OpenSSL is
    // involved.
    if (!signature || signature->size() != kSignatureSize) {
        return Error(kReleaseSignatureInvalid, Error("manifest.json.sig is not a Base64 Ed25519 signature"));
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 signs the message itself, so no digest is named.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key->get()) != 1) {
        ERR_clear_error();
        return Error(kReleaseSignatureInvalid);
    }
    // Only a return value of 1 means the signature matches; 0 and negative values are both treated
    // as refusal.
    const int verified =
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
                         reinterpret_cast<const unsigned char*>(message.data()), message.size());
    if (verified != 1) {
        // The refusal is the answer; OpenSSL's queued reasons would only
        // confuse the next caller on this thread.
        ERR_clear_error();
        return Error(kReleaseSignatureInvalid);
    }
    return {};
}

}  // namespace torvane
