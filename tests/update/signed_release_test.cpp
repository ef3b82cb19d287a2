// Signed releases: with a release key set, only a manifest that carries a
// valid signature by that key is believed; without one, signatures are
// neither fetched nor needed.
#include <gtest/gtest.h>

#include "release_site.hpp"
#include "signing_keys.hpp"
#include "update/release_candidate.hpp"
#include "update/release_signature.hpp"

using namespace torvane;
using namespace releasetest;

namespace {

// Asks for the latest release as the service would for linux-amd64 at version 2.2.12, with a
// 15-second deadline; an empty publicKey means no signature is required.
Result<ReleaseCheck> check(const ReleaseSite& site, const std::string& publicKey) {
    return GetLatestReleaseCandidate(CallContext::withTimeout(std::chrono::seconds(15)), site.baseURL(), kOwner, kRepo,
                                     kToken, "linux-amd64", "2.2.12", publicKey);
}

// True if any request this server recorded has exactly this target.
bool fetched(const Server& server, const std::string& target) {
    for (const auto& r : server.requests()) {
        if (r.target == target) return true;
    }
    return false;
}

}  // namespace

TEST(SignedRelease, SignatureVerificationCases) {
    SigningKey key;
    SigningKey other;
    const std::string manifest = R"({"version":"2.3.0","assets":{}})";
    struct Case {
        const char* what;
        std::string publicKey;
        std::string message;
        std::string signature;
        bool valid;
    } cases[] = {
        {"valid", key.publicKey(), manifest, key.sign(manifest), true},
        {"the key in DER form", key.publicKeyDer(), manifest, key.sign(manifest), true},
        {"one byte changed", key.publicKey(), R"({"version":"2.3.1","assets":{}})", key.sign(manifest), false},
        {"a trailing line feed added", key.publicKey(), manifest + "\n", key.sign(manifest), false},
        {"another key's signature", key.publicKey(), manifest, other.sign(manifest), false},
        {"not Base64", key.publicKey(), manifest, "not a signature!", false},
        {"too short", key.publicKey(), manifest, crypto::base64Encode("short"), false},
        {"empty", key.publicKey(), manifest, "", false},
        {"a key that is not a key", crypto::base64Encode("not a key"), manifest, key.sign(manifest), false},
    };
    // key.sign ends its signature with a line feed, so the valid cases show that a trailing line
    // feed on the signature is accepted; the key works both as raw Base64 and as Base64 DER.
    for (const auto& c : cases) {
        auto st = verifyReleaseSignature(c.publicKey, c.message, c.signature);
        EXPECT_EQ(st.ok(), c.valid) << c.what;
        if (!st.ok()) {
            // Every kind of failure, from bad Base64 to a key that cannot be parsed, carries this
            // same message.
            EXPECT_EQ(st.error().message(), "release signature invalid") << c.what;
        }
    }
}

TEST(SignedRelease, AValidSignatureLetsTheReleaseThrough) {
    SigningKey key;
    ReleaseSite site;
    site.withSignatureAsset = true;
    // The signature covers the exact manifest bytes the site serves.
    site.signature = key.sign(site.manifest());
    auto got = check(site, key.publicKey());
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_TRUE(got->candidate.has_value());
    // The signature is read from the file server at its storage path.
    EXPECT_TRUE(fetched(site.files(), "/storage/manifest.json.sig"));
}

// Each case publishes the release in another way, and each must make the check fail rather than
// offer a candidate.
TEST(SignedRelease, AnythingButAValidSignatureOffersNothing) {
    SigningKey key;
    SigningKey other;
    struct Case {
        const char* what;
        std::function<void(ReleaseSite&)> publish;
        std::string cause;  // what follows the message, empty for none
    } cases[] = {
        {"no signature asset", [](ReleaseSite&) {}, "latest release missing manifest.json.sig"},
        {"the signature file is gone",
         [&](ReleaseSite& s) {
             s.withSignatureAsset = true;
             // The signature asset is announced, but its download is answered with 404.
             s.intercept = [](const ReceivedRequest& r) -> std::optional<Reply> {
                 if (r.target == "/storage/manifest.json.sig") return notFound();
                 return std::nullopt;
             };
         },
         "unexpected status: 404 Not Found"},
        {"a manifest changed after signing",
         [&](ReleaseSite& s) {
             s.withSignatureAsset = true;
             s.signature = key.sign(s.manifest());
             s.executable = "#!/bin/sh\necho something else\n";  // so the manifest's digest changes
         },
         ""},
        {"signed with another key",
         [&](ReleaseSite& s) {
             s.withSignatureAsset = true;
             s.signature = other.sign(s.manifest());
         },
         ""},
    };
    for (const auto& c : cases) {
        // A fresh site per case, so one case's setup does not carry into the next.
        ReleaseSite site;
        c.publish(site);
        auto got = check(site, key.publicKey());
        ASSERT_FALSE(got.ok()) << c.what;
        // Where a cause exists it follows the fixed message after a colon; a bad signature adds
        // none.
        EXPECT_EQ(got.error().text(),
                  c.cause.empty() ? "release signature invalid" : "release signature invalid: " + c.cause)
            << c.what;
    }
}

TEST(SignedRelease, WithoutAKeySignaturesAreNotFetched) {
    SigningKey key;
    ReleaseSite site;
    site.withSignatureAsset = true;
    // Garbage that would fail verification, to show that it is never looked at.
    site.signature = "garbage";
    auto got = check(site, "");
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_FALSE(fetched(site.files(), "/storage/manifest.json.sig"));
    // Neither the file server nor the API's release-download path is asked for the signature.
    EXPECT_FALSE(fetched(site.api(), "/torvane/torvane-tools/releases/download/v2.3.0/manifest.json.sig"));
}
