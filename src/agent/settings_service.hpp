// The agent's settings (the default working directory of new sessions) and
// the user's Claude variables: which of the recognised ones are configured
// and where (for the settings screen), and which values the agent process
// receives. Values are handed only to the agent process: never logged,
// stored or shown.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent/settings_records.hpp"
#include "core/result.hpp"
#include "storage/manager.hpp"

namespace torvane::agent {

using EnvMap = std::map<std::string, std::string>;

// The variables the settings screen reports on, in its order.
inline const std::vector<std::string> kRecognisedVariables = {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN",
                                                              "ANTHROPIC_BASE_URL", "ANTHROPIC_MODEL"};

// The login shells asked for the environment: SHELL when set, then zsh,
// bash and sh, each once.
std::vector<std::string> loginShellCandidates(const std::string& shellVariable);

// The environment a login shell prints: the first candidate whose run
// (`-l -i -c env`, then `-l -c env`) exits successfully within `limit`
// supplies it; a run that takes longer is killed. Empty when none answers.
EnvMap loginShellListing(const std::vector<std::string>& candidates,
                         std::chrono::milliseconds limit = std::chrono::seconds(2));

// Lines "NAME=value" of an environment listing; white space around the
// name is trimmed, the value is kept as it is.
EnvMap parseEnvListing(std::string_view listing);

// The "env" object of the Claude settings file's text, or none when the text
// is not an object with an "env" object of string values only.
std::optional<EnvMap> settingsFileEnv(std::string_view text);

// Which recognised variables are configured and where: the Claude settings
// file (non-empty values) first, then the process environment (present,
// even empty) or the login shell (listed).
ClaudeEnvStatus detectClaudeEnv(const EnvMap& settingsFile, const EnvMap& shell,
                                const std::function<bool(const std::string&)>& inProcessEnv);

// The values for the agent process: every ANTHROPIC_ name of the login
// shell, overwritten by the Claude settings file's non-empty ANTHROPIC_ and
// API_TIMEOUT values.
EnvMap claudeEnvValues(const EnvMap& settingsFile, const EnvMap& shell);

class SettingsService {
public:
    // The probes; the service is made with the real ones, and tests replace
    // them to run the detection against fixed inputs.
    struct Probes {
        std::function<std::optional<std::string>(const std::string&)> lookupEnv;
        std::function<EnvMap()> loadShellEnv;
        std::function<EnvMap()> loadSettingsFileEnv;
    };
    static Probes realProbes();

    explicit SettingsService(Manager& store, Probes probes = realProbes());

    Result<AppSettings> LoadAppSettings() const;
    Status SaveGeneralSettings(const GeneralSettings& general);
    std::string GetDataDir() const { return store_.GetConfigDir(); }
    ClaudeEnvStatus LoadClaudeEnvStatus() const;
    ClaudeEnvStatus RefreshClaudeEnvStatus() const { return LoadClaudeEnvStatus(); }
    EnvMap LoadClaudeEnvValues() const;

private:
    Manager& store_;
    Probes probes_;
};

}  // namespace torvane::agent
