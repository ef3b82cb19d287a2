/*
 * Builds the release-server settings from environment variables or build defaults, then trims them
 * and rejects any that end up empty.
 */
#include "update/gitea_config.hpp"

#include "build_settings.hpp"
#include "core/environment.hpp"
#include "core/text.hpp"

namespace torvane {

Result<GiteaConfig> normalizeGiteaConfig(GiteaConfig settings) {
    settings.baseURL = std::string(trimWhiteSpace(settings.baseURL));
    while (!settings.baseURL.empty() && settings.baseURL.back() == '/') settings.baseURL.pop_back();
    settings.owner = std::string(trimWhiteSpace(settings.owner));
    settings.repo = std::string(trimWhiteSpace(settings.repo));
    settings.token = std::string(trimWhiteSpace(settings.token));
    // The checks run after trimming, so a value of only spaces counts as missing.
    if (settings.baseURL.empty()) return Error("missing Gitea BaseURL");
    if (settings.owner.empty()) return Error("missing Gitea Owner");
    if (settings.repo.empty()) return Error("missing Gitea Repo");
    if (settings.token.empty()) return Error("missing Gitea Token");
    return settings;
}

Result<GiteaConfig> LoadGiteaConfig() {
    // The token's default is empty, so without its variable the load fails with "missing Gitea
    // Token".
    return normalizeGiteaConfig(GiteaConfig{
        .baseURL = environmentOr(kReleaseUrlVariable, build::kDefaultReleaseUrl),
        .owner = environmentOr(kReleaseOwnerVariable, build::kDefaultReleaseOwner),
        .repo = environmentOr(kReleaseRepoVariable, build::kDefaultReleaseRepo),
        .token = environmentOr(kReleaseTokenVariable, ""),
    });
}

}  // namespace torvane
