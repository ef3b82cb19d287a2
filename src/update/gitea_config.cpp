#include "update/gitea_config.hpp"

#include <cstdlib>

#include "build_settings.hpp"
#include "core/text.hpp"

namespace torvane {

namespace {

std::string variableOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::string(fallback);
}

}  // namespace

Result<GiteaConfig> normalizeGiteaConfig(GiteaConfig settings) {
    settings.baseURL = std::string(trimWhiteSpace(settings.baseURL));
    while (!settings.baseURL.empty() && settings.baseURL.back() == '/') settings.baseURL.pop_back();
    settings.owner = std::string(trimWhiteSpace(settings.owner));
    settings.repo = std::string(trimWhiteSpace(settings.repo));
    settings.token = std::string(trimWhiteSpace(settings.token));
    if (settings.baseURL.empty()) return Error("missing Gitea BaseURL");
    if (settings.owner.empty()) return Error("missing Gitea Owner");
    if (settings.repo.empty()) return Error("missing Gitea Repo");
    if (settings.token.empty()) return Error("missing Gitea Token");
    return settings;
}

Result<GiteaConfig> LoadGiteaConfig() {
    return normalizeGiteaConfig(GiteaConfig{
        .baseURL = variableOr(kReleaseUrlVariable, build::kDefaultReleaseUrl),
        .owner = variableOr(kReleaseOwnerVariable, build::kDefaultReleaseOwner),
        .repo = variableOr(kReleaseRepoVariable, build::kDefaultReleaseRepo),
        .token = variableOr(kReleaseTokenVariable, ""),
    });
}

}  // namespace torvane
