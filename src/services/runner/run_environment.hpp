// Which variables a run resolves its requests with: the global set under
// the environment chosen for the run (the active one unless another is
// named), optionally overlaid with values given from outside, as a CI job
// hands in the secrets that a shared folder leaves out. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "services/environments/environment_records.hpp"
#include "services/environments/resolver.hpp"

namespace torvane {

struct RunEnvironment {
    VariableScope scope;
    std::string id;    // "" when no environment is in force
    std::string name;  // its name, "" when none
    // The values of secret variables in force, for redaction.
    std::vector<std::string> secrets;
};

// Named values that win over the environment's.
using VariableOverrides = std::vector<std::pair<std::string, std::string>>;

// The environment with id `id` (absent: the active one; "": none) over the
// global set of `list`. An unknown id fails with "环境不存在".
Result<RunEnvironment> runEnvironmentById(const EnvironmentList& list, const std::optional<std::string>& id,
                                          const VariableOverrides& overrides = {});

// The same, choosing by name (or id); an empty name means the active one.
Result<RunEnvironment> runEnvironmentByName(const EnvironmentList& list, std::string_view name,
                                            const VariableOverrides& overrides = {});

// Values named by environment variables `prefix` + NAME (TORVANE_VAR_apiSecret),
// from an environment block such as `environ`.
VariableOverrides overridesFromEnvironment(const char* const* environment, std::string_view prefix);

inline constexpr std::string_view kVariableOverridePrefix = "TORVANE_VAR_";

}  // namespace torvane
