#include "services/replay/log_search_settings.hpp"

#include <cstdlib>

#include "build_settings.hpp"

namespace torvane {

namespace {

std::string variableOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::string(fallback);
}

}  // namespace

LogSearchSettings logSearchSettingsFromEnvironment() {
    LogSearchSettings settings;
    settings.baseUrl = variableOr(kLogSearchUrlVariable, build::kDefaultLogSearchUrl);
    while (!settings.baseUrl.empty() && settings.baseUrl.back() == '/') settings.baseUrl.pop_back();
    settings.user = variableOr(kLogSearchUserVariable, build::kDefaultLogSearchUser);
    settings.password = variableOr(kLogSearchPasswordVariable, "");
    return settings;
}

}  // namespace torvane
