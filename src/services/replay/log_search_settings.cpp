/*
 * Fills LogSearchSettings from the three environment variables. The URL and user fall back to
 * build defaults and the password to empty. Every trailing slash is stripped so kReplaySearchPath
 * can be appended directly.
 */
#include "services/replay/log_search_settings.hpp"

#include "build_settings.hpp"
#include "core/environment.hpp"

namespace torvane {

LogSearchSettings logSearchSettingsFromEnvironment() {
    LogSearchSettings settings;
    settings.baseUrl = environmentOr(kLogSearchUrlVariable, build::kDefaultLogSearchUrl);
    while (!settings.baseUrl.empty() && settings.baseUrl.back() == '/') settings.baseUrl.pop_back();
    settings.user = environmentOr(kLogSearchUserVariable, build::kDefaultLogSearchUser);
    settings.password = environmentOr(kLogSearchPasswordVariable, "");
    return settings;
}

}  // namespace torvane
