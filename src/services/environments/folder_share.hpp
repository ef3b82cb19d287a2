// One folder of the collections tree as a file to hand to a teammate: the
// folder with its requests as they were written ({{references}} included),
// the environments its requests were saved under, and the global variables
// they refer to. Secret values are left out unless the exporter asks for
// them; the names stay, so the importer sees what to fill in.
//
// Pure: the feature reads the tree and the environments, and stores what an
// import brings.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"
#include "core/result.hpp"
#include "models/library_records.hpp"
#include "services/environments/environment_records.hpp"

namespace torvane {

inline constexpr const char* kSharedFolderKind = "torvanetool/collection-folder";
inline constexpr int kSharedFolderVersion = 1;

inline constexpr const char* kSharedFolderNotFound = "文件夹不存在";
inline constexpr const char* kSharedNodeNotAFolder = "只能导出文件夹";

struct SharedFolder {
    std::string kind = kSharedFolderKind;
    int version = kSharedFolderVersion;
    bool secretsIncluded = false;
    CollectionNode folder;
    std::vector<Environment> environments;
    std::vector<Variable> globals;
};

inline auto describe(SharedFolder*) {
    return json::record<SharedFolder>(
        "SharedFolder", json::field("kind", &SharedFolder::kind), json::field("version", &SharedFolder::version),
        json::field("secretsIncluded", &SharedFolder::secretsIncluded), json::field("folder", &SharedFolder::folder),
        json::field("environments", &SharedFolder::environments), json::field("globals", &SharedFolder::globals));
}

// The shared form of the folder `folderId` of `tree`. Without secrets, every
// secret variable's value is emptied and so is a request's API secret
// unless it is written as references only.
Result<SharedFolder> shareFolder(const std::vector<CollectionNode>& tree, const std::string& folderId,
                                 const EnvironmentList& environments, bool includeSecrets);

// Reads a shared folder file and checks it: our kind, a version we know, a
// folder at the top, and variables that could be stored.
Result<SharedFolder> readSharedFolder(std::string_view text);

// The folder ready to be added to another tree: every node under a new id
// from `newId`, and every request's environment id replaced by the id its
// environment was stored under (`environmentIds`, by the id in the file), or
// emptied when the file did not bring that environment.
CollectionNode adoptSharedFolder(CollectionNode folder, const std::map<std::string, std::string>& environmentIds,
                                 const std::function<std::string()>& newId);

}  // namespace torvane
