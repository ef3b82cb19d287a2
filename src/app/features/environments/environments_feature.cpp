/*
 * Binds the page's environment methods and adds the sharing of one collections folder together
 * with the environments it needs. Most bound methods pass straight to the environment service. The
 * export and the import join that service with the library's collection service. An export reads
 * the tree and the environment list, lets shareFolder build the share and writes it as JSON text.
 * An import parses the text and checks the parent. It then adds the shared environments first, so
 * the folder can take their new ids, and stores the folder last, removing those environments again
 * when that store fails.
 */
#include "app/features/environments/environments_feature.hpp"

#include "core/log.hpp"
#include "services/environments/folder_share.hpp"
#include "services/library/collection_tree.hpp"

namespace torvane {

EnvironmentsFeature::EnvironmentsFeature(Manager& store, CollectionService& collections)
    : environments_(store), collections_(collections) {}

void EnvironmentsFeature::bind(bridge::MethodTable& t) {
    t.add("ListEnvironments", [this] { return environments_.ListEnvironments(); });
    t.add("SaveEnvironment", [this](Environment environment) { return environments_.SaveEnvironment(environment); });
    t.add("DeleteEnvironment", [this](std::string id) { return environments_.DeleteEnvironment(id); });
    t.add("SetActiveEnvironment", [this](std::string id) { return environments_.SetActiveEnvironment(id); });
    t.add("ResolveRequest", [this](std::string url, RequestConfig config, SystemConfig credentials) {
        return environments_.ResolveRequest(url, config, credentials);
    });
    t.add("ImportEnvironment", [this](std::string text) { return environments_.ImportEnvironment(text); });
    t.add("ExportCollectionFolder", [this](std::string folderId, bool includeSecrets) {
        return ExportCollectionFolder(folderId, includeSecrets);
    });
    t.add("ImportCollectionFolder", [this](std::string text, std::string parentFolderId) {
        return ImportCollectionFolder(text, parentFolderId);
    });
}

// Each read fails early with its own error, before the share is built or anything is logged.
Result<std::string> EnvironmentsFeature::ExportCollectionFolder(const std::string& folderId, bool includeSecrets) {
    auto tree = collections_.LoadCollections();
    if (!tree) return tree.error();
    auto environments = environments_.ListEnvironments();
    if (!environments) return environments.error();
    auto shared = shareFolder(*tree, folderId, *environments, includeSecrets);
    if (!shared) return shared.error();
    // The log line records whether secrets went in.
    logf("[Environments] exported folder %s with %zu environments, secrets %s", folderId.c_str(),
         shared->environments.size(), includeSecrets ? "included" : "left out");
    return json::toJson(*shared, true);
}

Result<std::string> EnvironmentsFeature::ImportCollectionFolder(const std::string& text,
                                                                const std::string& parentFolderId) {
    auto shared = readSharedFolder(text);
    if (!shared) return shared.error();
    // The parent is checked before anything is added; the environments added
    // next are taken back should the folder still fail to be stored.
    if (!parentFolderId.empty()) {
        auto tree = collections_.LoadCollections();
        if (!tree) return tree.error();
        const CollectionNode* parent = findCollectionNode(*tree, parentFolderId);
        if (!parent) return Error(kParentFolderNotFound);
        if (parent->type != kCollectionFolder) return Error(kParentNotAFolder);
    }
    // The environments are added before the folder because adoptSharedFolder rewrites the folder
    // with the ids they are given here; the second element of each pair in `ids` is such a new id.
    auto ids = environments_.addShared(shared->environments, shared->globals);
    if (!ids) return ids.error();
    CollectionNode folder = adoptSharedFolder(std::move(shared->folder), *ids, generateCollectionID);
    // AddFolder is given the bridge's argument depth limit along with the folder.
    auto added = collections_.AddFolder(parentFolderId, std::move(folder), bridge::kMaxArgumentDepth);
    if (!added) {
        std::vector<std::string> newIds;
        // Only the new ids are needed to take the environments back, so the map's first elements
        // are ignored.
        for (const auto& [_, id] : *ids) newIds.push_back(id);
        // A failed removal is only logged. The caller still gets the folder's error, and the
        // environments added above stay stored.
        if (auto undone = environments_.removeEnvironments(newIds); !undone) {
            logf("[Environments] could not remove the environments of a failed folder import: %s",
                 undone.error().text().c_str());
        }
        return added.error();
    }
    logf("[Environments] imported folder %s with %zu environments", added->id.c_str(), ids->size());
    return added->id;
}

}  // namespace torvane
