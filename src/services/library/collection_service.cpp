/*
 * Keeps the collections tree whole in the store under kCollectionsKey and never lets it be stored
 * empty: a load fills in the default two-root tree, and a save puts it in place of an empty tree.
 * Every write takes mu_, loads with loadOrCreateLocked, edits its own copy and saves it with
 * saveLocked. Both Locked helpers expect the caller to hold mu_ already. Placement and lookup come
 * from collection_tree, so this layer adds storage, locking and checks.
 */
#include "services/library/collection_service.hpp"

#include <utility>

#include "core/clock.hpp"
#include "core/text.hpp"

namespace torvane {

Result<std::vector<CollectionNode>> CollectionService::loadStored() const {
    std::vector<CollectionNode> tree;
    if (auto st = store_.LoadJSON(kCollectionsKey, tree); !st) return st.error();
    return tree;
}

Result<std::vector<CollectionNode>> CollectionService::loadOrCreateLocked() {
    auto tree = loadStored();
    // A load error or a non-empty tree is returned as it is. Only an empty tree is replaced, and
    // the default is saved before it is returned so the next load finds it.
    if (!tree || !tree->empty()) return tree;
    auto fresh = defaultCollectionTree(nowSeconds());
    if (auto st = saveLocked(fresh); !st) return st.error();
    return fresh;
}

Status CollectionService::saveLocked(const std::vector<CollectionNode>& tree) {
    // Whatever the caller passes, what reaches the store is never an empty list.
    if (tree.empty()) return store_.SaveJSON(kCollectionsKey, defaultCollectionTree(nowSeconds()));
    return store_.SaveJSON(kCollectionsKey, tree);
}

Result<std::vector<CollectionNode>> CollectionService::LoadCollections() {
    // Most loads find a tree and need no lock. Only writing the default tree
    // does, and it looks again under the lock: a tree saved in between must
    // not be replaced by the default one.
    auto tree = loadStored();
    if (!tree || !tree->empty()) return tree;
    std::lock_guard lock(mu_);
    return loadOrCreateLocked();
}

Status CollectionService::SaveCollections(const std::optional<std::vector<CollectionNode>>& tree) {
    if (!tree) return Error(kCollectionTreeRequired);
    std::lock_guard lock(mu_);
    return saveLocked(*tree);
}

Result<CollectionNode> CollectionService::QuickSaveRequest(const std::string& parentId,
                                                           const CollectionRequestPayload& payload) {
    std::lock_guard lock(mu_);
    auto tree = loadOrCreateLocked();
    if (!tree) return tree.error();
    // A missing name becomes kUntitledRequestName. The path, configs and environment go into the
    // request record, and the checks are copied in afterwards.
    CollectionNode node = NewRequestNode(payload.name.empty() ? kUntitledRequestName : payload.name, payload.path,
                                         payload.config, payload.systemConfig, payload.environment);
    node.request->expect = payload.expect;
    node.request->end = payload.end;
    node.request->timeoutMs = payload.timeoutMs;
    // The copy is taken before the move into addToFolder, because the node itself ends up inside
    // the tree and the caller receives this copy.
    CollectionNode created = node;
    if (auto st = addToFolder(*tree, parentId, std::move(node), nowSeconds()); !st) return st.error();
    if (auto st = saveLocked(*tree); !st) return st.error();
    return created;
}

Result<CollectionNode> CollectionService::UpdateRequestChecks(const std::string& requestId,
                                                              const RequestChecks& checks) {
    std::lock_guard lock(mu_);
    auto tree = loadOrCreateLocked();
    if (!tree) return tree.error();
    CollectionNode* node = findCollectionNode(*tree, requestId);
    if (!node || node->type != kCollectionRequest || !node->request) return Error(kRequestNodeNotFound);
    node->request->expect = checks.expect;
    node->request->end = checks.end;
    // A negative time limit is stored as 0 (for example, -5 becomes 0); zero and positive values
    // are kept.
    node->request->timeoutMs = checks.timeoutMs < 0 ? 0 : checks.timeoutMs;
    node->updatedAt = nowSeconds();
    if (auto st = saveLocked(*tree); !st) return st.error();
    return *node;
}

Result<CollectionNode> CollectionService::AddFolder(const std::string& parentId, CollectionNode folder,
                                                    std::size_t maxTreeDepth) {
    std::lock_guard lock(mu_);
    auto tree = loadOrCreateLocked();
    if (!tree) return tree.error();
    // Starts at the roots, so an empty parentId appends a new root folder.
    std::vector<CollectionNode>* siblings = &*tree;
    if (!parentId.empty()) {
        CollectionNode* parent = findCollectionNode(*tree, parentId);
        if (!parent) return Error(kParentFolderNotFound);
        if (parent->type != kCollectionFolder) return Error(kParentNotAFolder);
        // The stamp changes only the loaded copy. Nothing reaches the store if a later check
        // fails.
        parent->updatedAt = nowSeconds();
        siblings = &parent->children;
    }
    std::vector<std::string> taken;
    for (const auto& sibling : *siblings) taken.push_back(sibling.name);
    folder.name = freeName(folder.name, taken);
    siblings->push_back(folder);
    // Depth is measured on the JSON of the whole tree after the append, because the new folder's
    // own nesting adds to its parent's. On failure the edited copy is simply dropped.
    if (json::nestingDepth(json::toJson(*tree)) > maxTreeDepth) return Error(kCollectionTreeTooDeep);
    if (auto st = saveLocked(*tree); !st) return st.error();
    return folder;
}

}  // namespace torvane
