// The whole release check: the latest release, its manifest (and, for a
// build that trusts only signed releases, the manifest's signature), and
// the comparison with the running build.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "update/call_context.hpp"
#include "update/release_selection.hpp"

namespace torvane {

// The release server's latest release compared with `currentVersion`: the
// information for the page, and the release to install when it is newer.
// `releasePublicKey` empty accepts unsigned releases; otherwise the
// manifest must carry a valid signature by that key, or the check fails
// with "release signature invalid" and offers nothing.
Result<ReleaseCheck> GetLatestReleaseCandidate(const CallContext& ctx, const std::string& baseURL,
                                               const std::string& owner, const std::string& repo,
                                               const std::string& token, const std::string& platform,
                                               const std::string& currentVersion,
                                               std::string_view releasePublicKey = {});

}  // namespace torvane
