// The collections tree of saved requests, stored whole in collections.json.
// The page edits the tree and writes it back; the one edit made here is the
// quick save of a request into a folder.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "models/library_records.hpp"
#include "services/library/collection_tree.hpp"
#include "storage/manager.hpp"

namespace torvane {

inline constexpr const char* kCollectionsKey = "collections";
inline constexpr const char* kCollectionTreeRequired = "集合树不能为空";
inline constexpr const char* kCollectionTreeTooDeep = "文件夹嵌套过深";
inline constexpr const char* kRequestNodeNotFound = "请求不存在";

class CollectionService {
public:
    explicit CollectionService(Manager& store) : store_(store) {}
    CollectionService(const CollectionService&) = delete;
    CollectionService& operator=(const CollectionService&) = delete;

    // The stored roots; when nothing (or an empty list) is stored, the
    // default tree, which is saved first.
    Result<std::vector<CollectionNode>> LoadCollections();

    // Stores the tree unchanged; an empty tree stores the default tree, and
    // an absent one (null from the page) fails with kCollectionTreeRequired.
    Status SaveCollections(const std::optional<std::vector<CollectionNode>>& tree);

    // Adds a new request node as the last child of the folder `parentId`
    // (the first root when empty) and returns it.
    Result<CollectionNode> QuickSaveRequest(const std::string& parentId, const CollectionRequestPayload& payload);

    // Replaces the expectations, end condition and time limit of the saved
    // request `requestId`, leaving the rest of the tree as stored, and
    // returns the node. kRequestNodeNotFound when no request node has the id.
    Result<CollectionNode> UpdateRequestChecks(const std::string& requestId, const RequestChecks& checks);

    // Adds a whole folder (an imported one) as the last child of the folder
    // `parentId`, or as the last root when `parentId` is empty, under a name
    // none of its new siblings has ("name (2)" otherwise). Returns the folder
    // as stored. Fails, writing nothing, when the parent is missing or not a
    // folder, or when the tree would nest deeper than `maxTreeDepth` levels
    // of JSON: the page could then never send the tree back to be saved.
    Result<CollectionNode> AddFolder(const std::string& parentId, CollectionNode folder, std::size_t maxTreeDepth);

private:
    Result<std::vector<CollectionNode>> loadStored() const;
    Result<std::vector<CollectionNode>> loadOrCreateLocked();
    Status saveLocked(const std::vector<CollectionNode>& tree);

    Manager& store_;
    // Held by every write from its load to the end of its save, so that a
    // quick save and a whole-tree save never interleave.
    std::mutex mu_;
};

}  // namespace torvane
