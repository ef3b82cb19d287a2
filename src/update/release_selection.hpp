// The decisions of a release check, apart from fetching: whether the latest
// release may be offered, where its manifest is, which version it is and
// whether it is newer than the running build. No I/O here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "update/release_records.hpp"
#include "update/update_info.hpp"

namespace torvane {

inline constexpr const char* kManifestAssetName = "manifest.json";
inline constexpr const char* kManifestSignatureAssetName = "manifest.json.sig";

// What a check found: the information for the page, and the release to
// install when it is newer than the running build.
struct ReleaseCheck {
    UpdateInfo info;
    std::optional<ReleaseCandidate> candidate;
};

// Drafts and prereleases are never offered: "latest release is draft",
// "latest release is prerelease".
Status checkReleasePublished(const GiteaRelease& release);

// The download address (trimmed) of the first asset named exactly `name`
// whose address is not blank.
std::optional<std::string> findAssetDownloadURL(const std::vector<GiteaReleaseAsset>& assets, std::string_view name);

// Compares the release described by `release` and its manifest with the
// running build's version and finds this platform's executable.
Result<ReleaseCheck> selectReleaseCandidate(const GiteaRelease& release, const ReleaseManifest& manifest,
                                            std::string_view platform, std::string_view currentVersion);

// `text` in double quotes, with quotes, backslashes, control characters and
// invalid UTF-8 escaped, so a version in a message shows exactly what was
// published.
std::string quoteForMessage(std::string_view text);

}  // namespace torvane
