/*
 * Keeps the environment list in the store under kEnvironmentsKey and answers the page's edits to
 * it. Every change takes mu_, rereads the list through load, edits it in memory and writes it
 * through save. Changes under the lock therefore cannot overwrite one another; the read-only
 * methods do not take the lock. load normalizes what it reads: the global set comes first under
 * its fixed name, entries with an empty or repeated id are dropped, and an active id that names no
 * named environment is cleared. Every load and every successful save publishes the secret values
 * under this instance; the destructor withdraws them. Resolution builds a VariableScope from the
 * global set plus the active or a chosen environment.
 */
#include "services/environments/environment_service.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "core/clock.hpp"
#include "core/secret_redaction.hpp"
#include "core/text.hpp"
#include "services/environments/environment_rules.hpp"

namespace torvane {

namespace {

// Returns the first match; after load ids are unique, so it is the only one.
const Environment* findEnvironment(const EnvironmentList& list, std::string_view id) {
    for (const auto& env : list.environments) {
        if (env.id == id) return &env;
    }
    return nullptr;
}

Environment* findEnvironment(EnvironmentList& list, std::string_view id) {
    // The cast only gives back the mutability the caller's list already has.
    return const_cast<Environment*>(findEnvironment(std::as_const(list), id));
}

// Names of every environment other than the one with `exceptId`; the global
// set's name counts, so no named environment can be called "全局".
std::vector<std::string> namesTaken(const EnvironmentList& list, std::string_view exceptId) {
    std::vector<std::string> names;
    for (const auto& env : list.environments) {
        if (env.id != exceptId) names.push_back(env.name);
    }
    return names;
}

bool isNamedEnvironment(const EnvironmentList& list, std::string_view id) {
    // The global set can never be the active or chosen environment. "" is never found, because
    // load drops entries with an empty id.
    return id != kGlobalEnvironmentId && findEnvironment(list, id) != nullptr;
}

}  // namespace

// Withdraws what publish registered under this instance, so those values are not left registered
// once the service is gone.
EnvironmentService::~EnvironmentService() { withdrawSecrets(this); }

void EnvironmentService::publish(const EnvironmentList& list) const {
    std::vector<std::string> secrets;
    for (const auto& env : list.environments) {
        for (const auto& v : env.variables) {
            // Secrets of every environment count, not only the active one; empty values are
            // skipped.
            if (v.kind == kKindSecret && !v.value.empty()) secrets.push_back(v.value);
        }
    }
    publishSecrets(this, std::move(secrets));
}

Result<EnvironmentList> EnvironmentService::load() const {
    EnvironmentList stored;
    if (auto st = store_.LoadJSON(kEnvironmentsKey, stored); !st) return st.error();

    EnvironmentList list;
    // The global set is always present and first, even when the file lacks it; only its variables
    // come from the file.
    Environment global{kGlobalEnvironmentId, kGlobalEnvironmentName, {}};
    if (const Environment* found = findEnvironment(stored, kGlobalEnvironmentId)) global.variables = found->variables;
    list.environments.push_back(std::move(global));
    // Seeded with the global id so a stored global entry is not added a second time.
    std::set<std::string> seen = {kGlobalEnvironmentId};
    for (auto& env : stored.environments) {
        // A hand-edited file may repeat an id or leave one out; the first
        // of each stays, as a change to it would otherwise reach two.
        if (env.id.empty() || !seen.insert(env.id).second) continue;
        list.environments.push_back(std::move(env));
    }
    // Any other stored active id, including the global id or an unknown one, reads back as none.
    if (isNamedEnvironment(list, stored.active)) list.active = stored.active;
    // Publishing on every read keeps redaction in step with hand edits to the file.
    publish(list);
    return list;
}

Status EnvironmentService::save(const EnvironmentList& list) {
    // Secrets are published only once the write has succeeded.
    if (auto st = store_.SaveJSON(kEnvironmentsKey, list); !st) return st;
    publish(list);
    return {};
}

Result<EnvironmentList> EnvironmentService::ListEnvironments() const { return load(); }

Result<Environment> EnvironmentService::SaveEnvironment(const Environment& environment) {
    // Checked before locking, so a bad variable list never reads or writes the file.
    if (auto st = checkVariables(environment.variables); !st) return st.error();
    std::lock_guard lock(mu_);
    auto list = load();
    if (!list) return list.error();

    Environment saved = environment;
    // The global set keeps its fixed name whatever the page sends. The lookup cannot fail because
    // load always adds the global set.
    if (saved.id == kGlobalEnvironmentId) {
        saved.name = kGlobalEnvironmentName;
        *findEnvironment(*list, kGlobalEnvironmentId) = saved;
    } else {
        // "  dev " is stored as "dev".
        saved.name = std::string(trimWhiteSpace(saved.name));
        if (saved.name.empty()) return Error(kEnvironmentNameRequired);
        // A new environment gets a clock id, and a clashing name is passed through freeName
        // against every name, the global one included, instead of being refused.
        if (saved.id.empty()) {
            saved.id = clockId();
            saved.name = freeName(saved.name, namesTaken(*list, ""));
            list->environments.push_back(saved);
        } else {
            Environment* existing = findEnvironment(*list, saved.id);
            if (!existing) return Error(kEnvironmentNotFound);
            // Renaming an existing environment to another's name is refused, unlike creation.
            auto others = namesTaken(*list, saved.id);
            if (std::find(others.begin(), others.end(), saved.name) != others.end()) {
                return Error(environmentNameTakenMessage(saved.name));
            }
            *existing = saved;
        }
    }
    if (auto st = save(*list); !st) return st.error();
    // The caller gets back the final id and name, including a generated id.
    return saved;
}

Status EnvironmentService::DeleteEnvironment(const std::string& id) {
    if (id == kGlobalEnvironmentId) return Error(kGlobalEnvironmentFixed);
    std::lock_guard lock(mu_);
    auto list = load();
    if (!list) return list.error();
    auto& envs = list->environments;
    auto it = std::find_if(envs.begin(), envs.end(), [&](const Environment& e) { return e.id == id; });
    if (it == envs.end()) return Error(kEnvironmentNotFound);
    envs.erase(it);
    // Deleting the active environment leaves none active.
    if (list->active == id) list->active.clear();
    return save(*list);
}

Status EnvironmentService::SetActiveEnvironment(const std::string& id) {
    std::lock_guard lock(mu_);
    auto list = load();
    if (!list) return list.error();
    // "" clears the active environment; the global id is refused as not found.
    if (!id.empty() && !isNamedEnvironment(*list, id)) return Error(kEnvironmentNotFound);
    list->active = id;
    return save(*list);
}

Result<Environment> EnvironmentService::ImportEnvironment(std::string_view text) {
    auto parsed = parseEnvironmentFile(text);
    if (!parsed) return parsed.error();
    std::lock_guard lock(mu_);
    auto list = load();
    if (!list) return list.error();
    Environment env = std::move(parsed).value();
    // An imported environment always gets a fresh id and a free name, so importing the same file
    // twice gives two environments.
    env.id = clockId();
    env.name = freeName(env.name, namesTaken(*list, ""));
    list->environments.push_back(env);
    if (auto st = save(*list); !st) return st.error();
    return env;
}

Result<VariableScope> EnvironmentService::activeScope() const {
    auto list = load();
    if (!list) return list.error();
    // With no active environment only the global variables are in scope.
    const Environment* active = list->active.empty() ? nullptr : findEnvironment(*list, list->active);
    return VariableScope::of(findEnvironment(*list, kGlobalEnvironmentId), active);
}

Result<VariableScope> EnvironmentService::scopeFor(const std::string& id) const {
    auto list = load();
    if (!list) return list.error();
    const Environment* chosen = nullptr;
    // "" means global variables only, and the global id itself is refused.
    if (!id.empty()) {
        if (!isNamedEnvironment(*list, id)) return Error(kEnvironmentNotFound);
        chosen = findEnvironment(*list, id);
    }
    return VariableScope::of(findEnvironment(*list, kGlobalEnvironmentId), chosen);
}

Result<ResolvedRequest> EnvironmentService::ResolveRequest(const std::string& url, const RequestConfig& config,
                                                           const SystemConfig& credentials) const {
    auto scope = activeScope();
    if (!scope) return scope.error();
    // Each call resolves with a new DynamicValues, so nothing it holds carries over from one
    // request to the next.
    DynamicValues fresh;
    return Resolver(std::move(scope).value()).request(url, config, credentials, fresh);
}

Result<std::map<std::string, std::string>> EnvironmentService::addShared(const std::vector<Environment>& environments,
                                                                         const std::vector<Variable>& globals) {
    std::lock_guard lock(mu_);
    auto list = load();
    if (!list) return list.error();
    std::map<std::string, std::string> ids;
    for (const auto& shared : environments) {
        Environment env = shared;
        env.id = clockId();
        env.name = freeName(env.name.empty() ? std::string("导入的环境") : env.name, namesTaken(*list, ""));
        // Maps each shared id to its new local id; a shared environment without an id gets no
        // entry.
        if (!shared.id.empty()) ids[shared.id] = env.id;
        list->environments.push_back(std::move(env));
    }
    auto& global = *findEnvironment(*list, kGlobalEnvironmentId);
    for (const auto& v : globals) {
        // Globals merge by name, and an existing local variable wins over a shared one of the same
        // name.
        bool known = std::any_of(global.variables.begin(), global.variables.end(),
                                 [&](const Variable& mine) { return mine.name == v.name; });
        if (!known) global.variables.push_back(v);
    }
    // Nothing to add means no write, and the returned map is empty.
    if (environments.empty() && globals.empty()) return ids;
    if (auto st = save(*list); !st) return st.error();
    return ids;
}

Status EnvironmentService::removeEnvironments(const std::vector<std::string>& ids) {
    std::lock_guard lock(mu_);
    auto list = load();
    if (!list) return list.error();
    auto& envs = list->environments;
    envs.erase(std::remove_if(envs.begin(), envs.end(),
                              [&](const Environment& e) {
                                  // The global set is never removed even if listed; unknown ids
                                  // are ignored.
                                  return e.id != kGlobalEnvironmentId &&
                                         std::find(ids.begin(), ids.end(), e.id) != ids.end();
                              }),
               envs.end());
    // If the active environment was among those removed, none is active afterwards.
    if (std::find(ids.begin(), ids.end(), list->active) != ids.end()) list->active.clear();
    return save(*list);
}

}  // namespace torvane
