// How the agent child is started: which Node runs which bridge script in
// which directory, and the environment it gets.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace torvane::agent {

struct Launcher {
    std::string executable;
    std::vector<std::string> args;  // always one: the bridge script's path
    std::string workingDirectory;
};

// Where a launcher may be found, in the order the places are tried.
struct LauncherPlaces {
    std::string appVersion;
    // `agent-runtime` beside the executable (only with a runtime of this
    // version), or the reason it is unknown.
    Result<std::string> installedDir = Error("unknown");
    // <home>/.torvaneTool/agent/runtime, then <home>/.torvaneTool/agent.
    Result<std::string> userRuntimeDir = Error("unknown");
    Result<std::string> userAgentDir = Error("unknown");
    // The directory holding the executable, and the working directory: a
    // development checkout keeps agent/dist/bundle.cjs below them.
    Result<std::string> executableDir = Error("unknown");
    std::string workingDirectory;
    // The PATH value "node" is looked up in.
    std::string path;

    static LauncherPlaces forThisProcess(const std::string& appVersion);
};

// The first launcher found (logging which), or none.
std::optional<Launcher> findBinaryWithArgs(const LauncherPlaces& places);

// The child's environment: ours, with the launcher's directory put first on
// a non-empty PATH, plus each Claude variable that we do not already have a
// non-empty value for (an inherited empty entry is replaced).
std::vector<std::string> childEnvironment(const std::vector<std::string>& own, const std::string& launcherDir,
                                          const std::map<std::string, std::string>& claudeVariables);

}  // namespace torvane::agent
