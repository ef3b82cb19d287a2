/*
 * Builds the variable scope a run resolves with. An environment is chosen by id, by name or as the
 * active one; outside overrides are folded into a copy of it, and that copy is layered over the
 * global environment. Both entry points end in scopeOf, which also gathers the non-empty values of
 * secret variables from the global set and the overlay so that results can be redacted.
 * overridesFromEnvironment turns a process environment block into the override list that both
 * entry points take.
 */
#include "services/runner/run_environment.hpp"

#include "services/environments/environment_rules.hpp"

namespace torvane {

namespace {

// Searches only the top-level list. The pointer it returns points into `list`, so it holds only
// while `list` lives unchanged.
const Environment* findById(const EnvironmentList& list, std::string_view id) {
    for (const auto& env : list.environments) {
        if (env.id == id) return &env;
    }
    return nullptr;
}

Result<RunEnvironment> scopeOf(const EnvironmentList& list, const Environment* chosen,
                               const VariableOverrides& overrides) {
    RunEnvironment run;
    if (chosen) {
        run.id = chosen->id;
        run.name = chosen->name;
    }
    // Overrides go into a copy of the chosen environment, keeping the kind
    // of a variable it already has (a number stays a number); a name it does
    // not have comes in as a secret, as such values usually are.
    Environment overlay = chosen ? *chosen : Environment{};
    // Every variable with the override's name takes the value and is enabled, even one that was
    // disabled. With overrides {apiSecret=x} and no chosen environment, the overlay gets one new
    // secret variable apiSecret=x.
    for (const auto& [name, value] : overrides) {
        bool found = false;
        for (auto& v : overlay.variables) {
            if (v.name == name) {
                v.value = value;
                v.enabled = true;
                found = true;
            }
        }
        if (!found) overlay.variables.push_back(Variable{name, value, true, std::string(kKindSecret)});
    }
    const Environment* global = findById(list, kGlobalEnvironmentId);
    run.scope = VariableScope::of(global, &overlay);
    // The global set is scanned first, then the overlay. A secret variable with an empty value
    // adds nothing to the list.
    for (const Environment* env : {global, static_cast<const Environment*>(&overlay)}) {
        if (!env) continue;
        for (const auto& v : env->variables) {
            if (v.kind == kKindSecret && !v.value.empty()) run.secrets.push_back(v.value);
        }
    }
    return run;
}

}  // namespace

Result<RunEnvironment> runEnvironmentById(const EnvironmentList& list, const std::optional<std::string>& id,
                                          const VariableOverrides& overrides) {
    // An absent id falls back to list.active. An explicit "" and an empty active id both mean no
    // environment, which leaves the global set plus the overrides.
    std::string wanted = id ? *id : list.active;
    const Environment* chosen = nullptr;
    if (!wanted.empty()) {
        chosen = findById(list, wanted);
        // The global environment cannot be chosen as the run's own environment: naming its id
        // fails as an unknown id would.
        if (!chosen || wanted == kGlobalEnvironmentId) return Error(kEnvironmentNotFound);
    }
    return scopeOf(list, chosen, overrides);
}

Result<RunEnvironment> runEnvironmentByName(const EnvironmentList& list, std::string_view name,
                                            const VariableOverrides& overrides) {
    if (name.empty()) return runEnvironmentById(list, std::nullopt, overrides);
    // Names are tried across the whole list before ids, so an environment whose name equals
    // another's id wins. The first match in list order is taken, and the global set is never
    // chosen.
    for (const auto& env : list.environments) {
        if (env.id != kGlobalEnvironmentId && env.name == name) return scopeOf(list, &env, overrides);
    }
    for (const auto& env : list.environments) {
        if (env.id != kGlobalEnvironmentId && env.id == name) return scopeOf(list, &env, overrides);
    }
    return Error(std::string(kEnvironmentNotFound) + ": " + std::string(name));
}

VariableOverrides overridesFromEnvironment(const char* const* environment, std::string_view prefix) {
    VariableOverrides overrides;
    if (!environment) return overrides;
    // Walks the null-terminated block. With prefix TORVANE_VAR_, the entry "TORVANE_VAR_token=a=b"
    // yields token with value "a=b", because the split is at the first '='.
    for (const char* const* entry = environment; *entry; ++entry) {
        std::string_view text(*entry);
        if (text.substr(0, prefix.size()) != prefix) continue;
        text.remove_prefix(prefix.size());
        std::size_t eq = text.find('=');
        // Skips an entry with no '=' or with an empty name after the prefix.
        if (eq == std::string_view::npos || eq == 0) continue;
        overrides.emplace_back(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
    return overrides;
}

}  // namespace torvane
