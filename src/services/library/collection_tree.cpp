/*
 * Builds and edits collection trees in memory: the default root folders, new request nodes with
 * clock ids, a depth-first lookup by id, and appending a node to a folder. Nothing here reads or
 * writes storage. The service loads a tree, passes it here by reference and saves the result.
 */
#include "services/library/collection_tree.hpp"

#include <utility>

#include "core/clock.hpp"

namespace torvane {

std::vector<CollectionNode> defaultCollectionTree(std::int64_t now) {
    auto folder = [now](const char* id, const char* name) {
        CollectionNode node;
        node.id = id;
        node.name = name;
        node.type = kCollectionFolder;
        node.createdAt = now;
        node.updatedAt = now;
        return node;
    };
    return {folder(kPersonalRootId, "Personal"), folder(kSharedRootId, "Shared")};
}

std::string generateCollectionID() { return clockId(); }

CollectionNode NewRequestNode(const std::string& name, const std::string& path, const RequestConfig& config,
                              const SystemConfig& systemConfig, const std::string& environment) {
    CollectionNode node;
    node.id = generateCollectionID();
    node.name = name;
    node.type = kCollectionRequest;
    node.request = CollectionRecord{path, config, systemConfig, environment};
    node.createdAt = nowSeconds();
    node.updatedAt = nowSeconds();
    return node;
}

const CollectionNode* findCollectionNode(const std::vector<CollectionNode>& nodes, std::string_view id) {
    for (const auto& node : nodes) {
        if (node.id == id) return &node;
        // The search descends only into folders, so children attached to a non-folder node are
        // never reached.
        if (node.type == kCollectionFolder) {
            if (const CollectionNode* found = findCollectionNode(node.children, id)) return found;
        }
    }
    return nullptr;
}

CollectionNode* findCollectionNode(std::vector<CollectionNode>& nodes, std::string_view id) {
    // The search itself changes nothing; the caller owns the tree.
    return const_cast<CollectionNode*>(findCollectionNode(std::as_const(nodes), id));
}

Status addToFolder(std::vector<CollectionNode>& tree, const std::string& parentId, CollectionNode node,
                   std::int64_t now) {
    CollectionNode* folder = nullptr;
    if (!parentId.empty()) {
        folder = findCollectionNode(tree, parentId);
        if (!folder) return Error(kParentFolderNotFound);
        if (folder->type != kCollectionFolder) return Error(kParentNotAFolder);
    } else {
        // With no parent named, the first root must exist and be a folder. In the default tree
        // that root is "Personal".
        if (tree.empty() || tree.front().type != kCollectionFolder) return Error(kDefaultCollectionMissing);
        folder = &tree.front();
    }
    // The folder is changed only after every check has passed, which is why a failure leaves the
    // tree untouched.
    folder->children.push_back(std::move(node));
    folder->updatedAt = now;
    return {};
}

}  // namespace torvane
