// The environments of environments.json: the global set of variables, the
// named environments and which one is active, kept through the document
// store (replaced atomically, readable by its owner only: it holds secrets).
// It also resolves requests with the variables in force.
//
// The values of every secret variable are published for redaction each time
// the document is read or written, so a resolved secret that ends up in a
// log or console line is masked there.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "models/request_model.hpp"
#include "services/environments/environment_records.hpp"
#include "services/environments/resolver.hpp"
#include "storage/manager.hpp"

namespace torvane {

inline constexpr const char* kEnvironmentsKey = "environments";

class EnvironmentService {
public:
    explicit EnvironmentService(Manager& store) : store_(store) {}
    ~EnvironmentService();
    EnvironmentService(const EnvironmentService&) = delete;
    EnvironmentService& operator=(const EnvironmentService&) = delete;

    // Every environment, the global set ("global", "全局") first and the
    // others in their order, and the active id ("" for none). With nothing
    // stored: the empty global set and no active environment.
    Result<EnvironmentList> ListEnvironments() const;

    // Stores an environment and returns it as stored. An empty id makes a
    // new environment with a new id, named with a suffix when its name is
    // taken; an existing one keeps its id and must not take another's name.
    // The global set keeps its id and name. Variables are checked first.
    Result<Environment> SaveEnvironment(const Environment& environment);

    // Removes a named environment; when it was active, none is active after.
    Status DeleteEnvironment(const std::string& id);

    // Makes a named environment active, or none with "".
    Status SetActiveEnvironment(const std::string& id);

    // Adds the environment of an environment file of other API clients (see
    // parseEnvironmentFile) under a new id, with a suffix when its name is
    // taken, and returns it.
    Result<Environment> ImportEnvironment(std::string_view text);

    // The variables in force now: the global set under the active
    // environment. A caller that sends many requests resolves them all with
    // one Resolver over this scope.
    Result<VariableScope> activeScope() const;

    // The global set under the environment `id` ("" for the global set
    // alone), whichever is active: for a run that names its environment.
    // kEnvironmentNotFound for an id that names no environment.
    Result<VariableScope> scopeFor(const std::string& id) const;

    // The request with the variables in force and fresh dynamic values.
    Result<ResolvedRequest> ResolveRequest(const std::string& url, const RequestConfig& config,
                                           const SystemConfig& credentials) const;

    // Adds what a shared folder brings: each environment under a new id and a
    // free name, and those global variables whose names the global set does
    // not have yet (a variable already there is never replaced). Returns the
    // new id of each environment by its id in the file. One save.
    Result<std::map<std::string, std::string>> addShared(const std::vector<Environment>& environments,
                                                         const std::vector<Variable>& globals);

    // Removes the given named environments, as when what was added with them
    // could not be stored after all. Unknown ids are skipped.
    Status removeEnvironments(const std::vector<std::string>& ids);

private:
    // The stored list in its regular shape: the global set first (made when
    // missing), each id once, and an active id that names a stored
    // environment. Publishes the secret values it holds.
    Result<EnvironmentList> load() const;
    Status save(const EnvironmentList& list);
    void publish(const EnvironmentList& list) const;

    Manager& store_;
    // Held by every change from its load to the end of its save, so that two
    // changes never start from the same old document.
    std::mutex mu_;
};

}  // namespace torvane
