// Puts a usable agent runtime (the Node executable, the bridge script and its
// node_modules) on disk before the agent starts. A runtime shipped beside
// the executable for this version is used as it is; otherwise the archive
// the program carries is unpacked into the user runtime directory, and on
// later starts only the components whose identity changed are replaced.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/runtime_manifest.hpp"
#include "core/result.hpp"

namespace torvane::agent {

inline constexpr std::string_view kManifestName = ".runtime-manifest.json";

// Where an installer looks and what it unpacks. `forThisProcess` fills it
// from the running program; tests build their own.
struct RuntimeLocations {
    // The archive the program carries; empty in development builds.
    std::span<const unsigned char> archive;
    // `agent-runtime` beside the executable, or the reason it is unknown.
    Result<std::string> installedDir = Error("unknown");
    // <home>/.torvaneTool/agent/runtime, or "获取用户主目录失败: ...".
    Result<std::string> userDir = Error("unknown");

    static RuntimeLocations forThisProcess();
};

// Returns success when a usable runtime is in place or there is nothing to
// extract; every step is logged to the application log.
Status EnsureRuntimeExtracted(const RuntimeLocations& where, const std::string& appVersion);

// True when dir/.version (white space trimmed) equals `version` and both
// dir/node and dir/bundle.cjs exist.
bool runtimeHasVersion(const std::string& dir, const std::string& version);

// The directory holding the running executable ("(deleted)" left off after
// the file was replaced on disk).
Result<std::string> executableDirectory();

// The steps, public for their tests.
Result<RuntimeManifest> readManifestFromTarball(std::span<const unsigned char> archive);
std::optional<RuntimeManifest> loadManifest(const std::string& dir);
Status saveManifest(const std::string& dir, const RuntimeManifest& manifest);
Status incrementalUpdate(std::span<const unsigned char> archive, const std::string& dir, const UpdatePlan& plan);
Status fullExtract(std::span<const unsigned char> archive, const std::string& dir, const std::string& appVersion);
// Marks executable the Node runtime and the program the Claude Agent SDK
// runs: its cli.js when the package has one, otherwise the native program of
// its platform package.
void setRuntimePermissions(const std::string& dir);
// The native programs the SDK looks for under `dir`, in the order it tries
// them, for this build's system and processor.
std::vector<std::string> sdkNativeBinaries(const std::string& dir);

// Unpacks the members that `accept` selects (by their raw name) into `dest`.
// Nothing is ever written outside `dest`: a member whose name leaves it
// fails with "非法 tar 路径: NAME", and no file or directory is reached
// through a symbolic link.
Status extractTarGzSelective(std::span<const unsigned char> archive, const std::string& dest,
                             const std::function<bool(std::string_view name)>& accept);

}  // namespace torvane::agent
