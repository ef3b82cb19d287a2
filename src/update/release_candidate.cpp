/*
 * Runs the release check in order: fetch the latest release, confirm it is published, fetch the
 * manifest and, when a public key is given, its signature, then decode the manifest and choose a
 * candidate for the platform and version. Each step stops at its first error and returns it.
 */
#include "update/release_candidate.hpp"

#include "core/text.hpp"
#include "update/release_fetch.hpp"
#include "update/release_signature.hpp"

namespace torvane {

namespace {

// The token goes only to the release server itself: an asset address on
// another host gets the request without it.
std::string tokenFor(const std::string& url, const GiteaConfig& config) {
    // Decided by sameOrigin, so a different scheme or port also drops the token, while a
    // difference only in host letter case does not.
    return sameOrigin(url, config.baseURL) ? config.token : std::string();
}

// The manifest's bytes, checked against its signature when the build
// trusts only signed releases. Checked before anything in them is read.
Result<std::string> fetchReleaseManifest(const CallContext& ctx, const GiteaRelease& release, const GiteaConfig& config,
                                         std::string_view releasePublicKey) {
    auto manifestURL = findAssetDownloadURL(release.assets, kManifestAssetName);
    if (!manifestURL) return Error("latest release missing manifest.json");
    auto manifest = fetchBody(ctx, *manifestURL, tokenFor(*manifestURL, config));
    if (!manifest) return manifest.error();
    // A blank or whitespace-only key requires no signature, and the manifest is returned
    // unverified.
    if (trimWhiteSpace(releasePublicKey).empty()) return manifest;

    auto signatureURL = findAssetDownloadURL(release.assets, kManifestSignatureAssetName);
    // A missing signature asset and a failed fetch of it are both reported under
    // kReleaseSignatureInvalid, with the cause inside.
    if (!signatureURL) return Error(kReleaseSignatureInvalid, Error("latest release missing manifest.json.sig"));
    auto signature = fetchBody(ctx, *signatureURL, tokenFor(*signatureURL, config));
    if (!signature) return Error(kReleaseSignatureInvalid, signature.error());
    if (auto st = verifyReleaseSignature(releasePublicKey, *manifest, *signature); !st) return st.error();
    return manifest;
}

}  // namespace

Result<ReleaseCheck> GetLatestReleaseCandidate(const CallContext& ctx, const std::string& baseURL,
                                               const std::string& owner, const std::string& repo,
                                               const std::string& token, const std::string& platform,
                                               const std::string& currentVersion, std::string_view releasePublicKey) {
    const GiteaConfig config{.baseURL = baseURL, .owner = owner, .repo = repo, .token = token};
    auto release = fetchLatestRelease(ctx, config);
    if (!release) return release.error();
    // Checked before the manifest is fetched, so an unpublished release costs no further requests.
    if (auto st = checkReleasePublished(*release); !st) return st.error();

    auto manifestBytes = fetchReleaseManifest(ctx, *release, config, releasePublicKey);
    if (!manifestBytes) return manifestBytes.error();
    ReleaseManifest manifest;
    // The bytes decoded here are the same bytes the signature was checked against.
    if (auto st = decodeFirstJSON(*manifestBytes, manifest); !st) return st.error();

    return selectReleaseCandidate(*release, manifest, platform, currentVersion);
}

}  // namespace torvane
