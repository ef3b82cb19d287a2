// The agent's own settings and what the page is told about the Claude
// variables: whether each is set and where, never its value.
#pragma once

#include <string>
#include <vector>

#include "core/json_record.hpp"

namespace torvane::agent {

struct GeneralSettings {
    // "" means the user's home directory.
    std::string defaultWorkingDirectory;
};

inline auto describe(GeneralSettings*) {
    return json::record<GeneralSettings>(
        "GeneralSettings", json::field("defaultWorkingDirectory", &GeneralSettings::defaultWorkingDirectory));
}

struct AppSettings {
    GeneralSettings general;
};

inline auto describe(AppSettings*) {
    return json::record<AppSettings>("AppSettings", json::field("general", &AppSettings::general));
}

struct EnvVarStatus {
    std::string name;
    bool detected = false;
    std::string source;  // "settings.json", "env", or "" when not detected
};

inline auto describe(EnvVarStatus*) {
    return json::record<EnvVarStatus>("EnvVarStatus", json::field("name", &EnvVarStatus::name),
                                      json::field("detected", &EnvVarStatus::detected),
                                      json::field("source", &EnvVarStatus::source));
}

struct ClaudeEnvStatus {
    std::vector<EnvVarStatus> variables;
};

inline auto describe(ClaudeEnvStatus*) {
    return json::record<ClaudeEnvStatus>("ClaudeEnvStatus", json::field("variables", &ClaudeEnvStatus::variables));
}

}  // namespace torvane::agent
