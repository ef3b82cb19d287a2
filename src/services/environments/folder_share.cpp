/*
 * Builds and reads the file form of one folder of the collections tree. shareFolder copies the
 * folder and walks its requests depth first, collecting the environment ids they were saved under
 * and the stored-variable names their texts refer to. It then keeps only the referenced global
 * variables and environments, and empties secret values unless asked not to. readSharedFolder
 * parses and checks such a file. adoptSharedFolder then renumbers the folder and maps its
 * environment ids through the map the caller got from storing the file's environments, so that
 * storing step comes first.
 */
#include "services/environments/folder_share.hpp"

#include <algorithm>
#include <set>

#include "core/text.hpp"
#include "services/environments/environment_rules.hpp"
#include "services/environments/reference_syntax.hpp"
#include "services/library/collection_tree.hpp"

namespace torvane {

namespace {

using NameSet = std::set<std::string, std::less<>>;

void collectNames(std::string_view text, NameSet& names) {
    // Texts without "{{" give one plain piece, so skipping the parse changes nothing.
    if (!mayHoldReferences(text)) return;
    for (const auto& piece : parseTemplate(text)) {
        // Dynamic names such as "$uuid" are left out because no stored variable can carry them.
        // The set keeps a name used by many requests once.
        if (piece.isReference && !isDynamicReference(piece.text)) names.insert(piece.text);
    }
}

// Only values are scanned, at any depth, never object keys, matching how headers and parameters
// are resolved. Numbers, booleans and null add nothing.
void collectNames(const json::Value& value, NameSet& names) {
    if (value.is_string()) {
        collectNames(std::string_view(value.get_string().data(), value.get_string().size()), names);
    } else if (value.is_array()) {
        for (const auto& item : value.get_array()) collectNames(item, names);
    } else if (value.is_object()) {
        for (const auto& member : value.get_object()) collectNames(member.value(), names);
    }
}

// The path, the three credentials, every header and parameter value and every payload text are
// scanned for names.
void collectNames(const CollectionRecord& request, NameSet& names) {
    collectNames(request.path, names);
    collectNames(request.systemConfig.appID, names);
    collectNames(request.systemConfig.apiKey, names);
    collectNames(request.systemConfig.apiSecret, names);
    for (const auto* map : {&request.config.headers, &request.config.parameters}) {
        // Headers and parameters are optional maps, and an absent one is skipped.
        if (!*map) continue;
        for (const auto& [_, v] : **map) collectNames(v, names);
    }
    if (request.config.payload) {
        for (const auto& [_, item] : *request.config.payload) collectNames(item.text, names);
    }
}

// Whether a text is made of references (and spaces) only, so it holds no
// value of its own.
bool onlyReferences(std::string_view text) {
    for (const auto& piece : parseTemplate(text)) {
        // For example, "{{a}} {{b}}" gives true and "Bearer {{token}}" gives false. An empty text
        // has no pieces and gives true.
        if (!piece.isReference && !trimWhiteSpace(piece.text).empty()) return false;
    }
    return true;
}

// Walks the requests of a folder, depth first, letting `visit` change them.
template <class Node, class Visit>
void forEachRequest(Node& node, const Visit& visit) {
    if (node.request) visit(*node.request);
    for (auto& child : node.children) forEachRequest(child, visit);
}

void withoutSecretValues(std::vector<Variable>& variables) {
    for (auto& v : variables) {
        // Only the value is cleared. The name and kind stay, so the importer knows what to fill
        // in.
        if (v.kind == kKindSecret) v.value.clear();
    }
}

Status checkEnvironment(const Environment& env) {
    // The error is prefixed with the environment's name, so the reader learns which environment
    // held the bad variable.
    if (auto st = checkVariables(env.variables); !st) return Error("环境 " + env.name, st.error());
    return {};
}

}  // namespace

Result<SharedFolder> shareFolder(const std::vector<CollectionNode>& tree, const std::string& folderId,
                                 const EnvironmentList& environments, bool includeSecrets) {
    const CollectionNode* found = findCollectionNode(tree, folderId);
    if (!found) return Error(kSharedFolderNotFound);
    if (found->type != kCollectionFolder) return Error(kSharedNodeNotAFolder);

    SharedFolder shared;
    shared.secretsIncluded = includeSecrets;
    // The folder is a copy, so clearing API secrets below changes only the shared form, not the
    // caller's tree.
    shared.folder = *found;

    std::set<std::string> environmentIds;
    NameSet names;
    forEachRequest(shared.folder, [&](CollectionRecord& request) {
        if (!request.environment.empty()) environmentIds.insert(request.environment);
        collectNames(request, names);
        // A reference-only secret such as "{{secret}}" holds no value of its own and is kept. If
        // the variable it names is a secret one, that variable's value is emptied further down.
        if (!includeSecrets && !onlyReferences(request.systemConfig.apiSecret)) request.systemConfig.apiSecret.clear();
    });

    for (const auto& env : environments.environments) {
        // From the global set, only variables some request names are taken. Other environments are
        // taken whole when a request was saved under them. An id that matches no environment
        // brings nothing.
        if (env.id == kGlobalEnvironmentId) {
            for (const auto& v : env.variables) {
                if (names.contains(v.name)) shared.globals.push_back(v);
            }
        } else if (environmentIds.contains(env.id)) {
            shared.environments.push_back(env);
        }
    }
    if (!includeSecrets) {
        withoutSecretValues(shared.globals);
        for (auto& env : shared.environments) withoutSecretValues(env.variables);
    }
    return shared;
}

Result<SharedFolder> readSharedFolder(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return Error("文件不是有效的 JSON", parsed.error());
    // The kind is checked before the full decode, so a JSON file of another kind gets this error
    // rather than a format error.
    const auto* kind = parsed->is_object() ? parsed->get_object().if_contains("kind") : nullptr;
    if (!kind || !kind->is_string() || kind->get_string() != kSharedFolderKind) {
        return Error("不是 TorvaneTool 导出的文件夹");
    }
    SharedFolder shared;
    if (auto st = json::fromValue(*parsed, shared); !st) return Error("文件夹文件格式无效", st.error());
    // A file of this version or older is accepted. For example, version 2 is refused while
    // kSharedFolderVersion is 1.
    if (shared.version > kSharedFolderVersion) {
        return Error("文件夹文件的版本 " + std::to_string(shared.version) + " 高于本程序支持的版本");
    }
    if (shared.folder.type != kCollectionFolder) return Error("文件夹文件格式无效: 顶层不是文件夹");
    for (auto& env : shared.environments) {
        // Names are trimmed before they are checked, so no stored name keeps surrounding spaces.
        env.name = std::string(trimWhiteSpace(env.name));
        if (auto st = checkEnvironment(env); !st) return st.error();
    }
    if (auto st = checkVariables(shared.globals); !st) return Error("全局变量", st.error());
    return shared;
}

CollectionNode adoptSharedFolder(CollectionNode folder, const std::map<std::string, std::string>& environmentIds,
                                 const std::function<std::string()>& newId) {
    // The lambda takes itself as a parameter to recurse. Each node gets a new id, the folder
    // itself included. An environment id missing from the map, "" included unless mapped, becomes
    // "".
    auto renew = [&](auto& self, CollectionNode& node) -> void {
        node.id = newId();
        if (node.request) {
            auto it = environmentIds.find(node.request->environment);
            node.request->environment = it == environmentIds.end() ? std::string() : it->second;
        }
        for (auto& child : node.children) self(self, child);
    };
    renew(renew, folder);
    return folder;
}

}  // namespace torvane
