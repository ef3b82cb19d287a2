/*
 * Picks the Node executable and bridge script that start the agent child, and builds the child's
 * environment. forThisProcess gathers every candidate place once: the executable's directory, the
 * two data directories under home, the working directory and PATH. Any place it cannot learn holds
 * an Error instead. findBinaryWithArgs then tries the places in a fixed order and returns the
 * first that has its files. childEnvironment is independent of both: it takes the current
 * environment, the chosen launcher's directory and the Claude variables, and returns the list the
 * child is spawned with.
 */
#include "agent/launcher.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "agent/runtime_installer.hpp"
#include "core/child_process.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"

namespace torvane::agent {

namespace {

// Any successful stat counts, so a directory with that name also passes as present.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Empty on failure. lexically_normal folds the "/../.." segments as text only, so symlinks are not
// resolved.
std::string absolute(const std::string& path) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(path, ec);
    return ec ? std::string() : abs.lexically_normal().string();
}

}  // namespace

LauncherPlaces LauncherPlaces::forThisProcess(const std::string& appVersion) {
    LauncherPlaces p;
    p.appVersion = appVersion;
    auto exeDir = executableDirectory();
    p.executableDir = exeDir;
    // Passes the executable directory's error through, so the installed place fails for the same
    // reason.
    p.installedDir = exeDir ? Result<std::string>(*exeDir + "/agent-runtime") : Result<std::string>(exeDir.error());
    if (auto home = homeDirectory(); home) {
        p.userRuntimeDir = *home + "/.torvaneTool/agent/runtime";
        p.userAgentDir = *home + "/.torvaneTool/agent";
    } else {
        // Both data places fail together, each wrapping the home lookup's error.
        p.userRuntimeDir = p.userAgentDir = Error("获取用户主目录失败", home.error());
    }
    std::error_code ec;
    // A failing current_path leaves this empty, which turns off the last fallback below.
    p.workingDirectory = std::filesystem::current_path(ec).string();
    if (const char* path = std::getenv("PATH")) p.path = path;
    return p;
}

std::optional<Launcher> findBinaryWithArgs(const LauncherPlaces& places) {
    // A runtime beside the program, of exactly this version.
    if (places.installedDir && runtimeHasVersion(*places.installedDir, places.appVersion)) {
        const std::string& dir = *places.installedDir;
        std::string node = dir + "/node", bundle = dir + "/bundle.cjs";
        logf("[ProcessManager] 使用安装目录 runtime agent: node=%s bundle=%s", node.c_str(), bundle.c_str());
        return Launcher{node, {bundle}, dir};
    }
    // The runtime unpacked into the data directory.
    if (places.userRuntimeDir) {
        const std::string& dir = *places.userRuntimeDir;
        std::string node = dir + "/node", bundle = dir + "/bundle.cjs";
        if (exists(node) && exists(bundle)) {
            logf("[ProcessManager] 使用 runtime agent: node=%s bundle=%s", node.c_str(), bundle.c_str());
            return Launcher{node, {bundle}, dir};
        }
    }
    // Looked up once and shared by all the later places, each of which needs it. An empty result
    // rules all of them out.
    const std::string node = findExecutable("node", places.path);
    // A bridge script placed by hand in the data directory.
    if (places.userAgentDir && !node.empty()) {
        std::string bundle = *places.userAgentDir + "/dist/bundle.cjs";
        if (exists(bundle)) return Launcher{node, {bundle}, *places.userAgentDir};
    }
    // A development checkout: the build directory sits one or two levels
    // below the checkout's agent/.
    if (places.executableDir) {
        // Tried in this order. For example, an executable in /src/t/build/out first checks
        // /src/t/agent/dist/bundle.cjs, then /src/t/build/out/agent/dist/bundle.cjs.
        for (const std::string& base : {*places.executableDir + "/../..", *places.executableDir}) {
            std::string bundle = absolute(base + "/agent/dist/bundle.cjs");
            if (bundle.empty() || !exists(bundle) || node.empty()) continue;
            // The child runs in the checkout's agent directory, not in dist beside the bundle.
            std::string workDir = absolute(base + "/agent");
            logf("[ProcessManager] 使用开发模式 agent: %s (workDir=%s)", bundle.c_str(), workDir.c_str());
            return Launcher{node, {bundle}, workDir};
        }
    }
    // `make run` from the checkout.
    if (!places.workingDirectory.empty() && !node.empty()) {
        std::string workDir = places.workingDirectory + "/agent";
        std::string bundle = workDir + "/dist/bundle.cjs";
        if (exists(bundle)) {
            logf("[ProcessManager] 使用 CWD agent: %s (workDir=%s)", bundle.c_str(), workDir.c_str());
            return Launcher{node, {bundle}, workDir};
        }
    }
    return std::nullopt;
}

std::vector<std::string> childEnvironment(const std::vector<std::string>& own, const std::string& launcherDir,
                                          const std::map<std::string, std::string>& claudeVariables) {
    std::vector<std::string> env = own;
    for (auto& entry : env) {
        // Only the first PATH entry, and only a non-empty one, is changed. For example,
        // launcherDir /opt/rt and PATH=/usr/bin give PATH=/opt/rt:/usr/bin. With no PATH, or
        // "PATH=", nothing is added.
        if (entry.starts_with("PATH=") && entry.size() > 5) {
            entry = "PATH=" + launcherDir + ":" + entry.substr(5);
            break;
        }
    }
    for (const auto& [name, value] : claudeVariables) {
        const std::string prefix = name + "=";
        bool inheritedValue = false;
        for (const auto& entry : env) {
            // An inherited non-empty value wins over the Claude value, so the user's own setting
            // is kept.
            if (entry.starts_with(prefix) && entry.size() > prefix.size()) inheritedValue = true;
        }
        if (inheritedValue) continue;
        // An inherited empty entry would shadow the added one for some
        // programs (the first match wins); drop it.
        std::erase_if(env, [&](const std::string& entry) { return entry == prefix; });
        // Appended at the end, after any inherited entry of that name has been removed.
        env.push_back(prefix + value);
    }
    return env;
}

}  // namespace torvane::agent
