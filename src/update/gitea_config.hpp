// Where releases are published: a Gitea server, the repository's owner and
// name, and the access token for its API. The address, owner and repository
// have defaults fixed by the build; the token only ever comes from the
// environment, so no build carries it, and it is never written to the log.
#pragma once

#include <string>

#include "core/result.hpp"

namespace torvane {

inline constexpr const char* kReleaseUrlVariable = "TORVANE_RELEASE_URL";
inline constexpr const char* kReleaseOwnerVariable = "TORVANE_RELEASE_OWNER";
inline constexpr const char* kReleaseRepoVariable = "TORVANE_RELEASE_REPO";
inline constexpr const char* kReleaseTokenVariable = "TORVANE_RELEASE_TOKEN";

struct GiteaConfig {
    // Scheme and host of the server, without a trailing slash once
    // normalised.
    std::string baseURL;
    std::string owner;
    std::string repo;
    std::string token;
};

// The settings trimmed (and the URL's trailing slashes removed), or the
// first missing one: "missing Gitea BaseURL", "missing Gitea Owner",
// "missing Gitea Repo", "missing Gitea Token", checked in that order.
Result<GiteaConfig> normalizeGiteaConfig(GiteaConfig settings);

// The settings from TORVANE_RELEASE_URL, TORVANE_RELEASE_OWNER,
// TORVANE_RELEASE_REPO and TORVANE_RELEASE_TOKEN, an unset or empty
// variable giving the build's default (none for the token), normalised and
// checked as above.
Result<GiteaConfig> LoadGiteaConfig();

}  // namespace torvane
