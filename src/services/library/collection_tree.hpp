// The collections tree without its file: the default tree, new request
// nodes and the quick save's placement of a node into a folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "models/library_records.hpp"

namespace torvane {

inline constexpr const char* kPersonalRootId = "personal-root";
inline constexpr const char* kSharedRootId = "shared-root";
inline constexpr const char* kUntitledRequestName = "未命名请求";

inline constexpr const char* kParentFolderNotFound = "父文件夹不存在";
inline constexpr const char* kParentNotAFolder = "只能添加到文件夹中";
inline constexpr const char* kDefaultCollectionMissing = "默认集合不存在";

// The two empty root folders "Personal" and "Shared", both created and
// updated at `now` (seconds since the Unix epoch).
std::vector<CollectionNode> defaultCollectionTree(std::int64_t now);

// A clock id for a node the service creates.
std::string generateCollectionID();

// A request node with a fresh clock id, holding the given request and the
// id of the environment it was saved under; created and updated at the
// current second.
CollectionNode NewRequestNode(const std::string& name, const std::string& path, const RequestConfig& config,
                              const SystemConfig& systemConfig, const std::string& environment = {});

// The first node with exactly this id, depth first in list order: each
// node is tested, then, when it is a folder, its children, before the next
// node. Null when there is none.
CollectionNode* findCollectionNode(std::vector<CollectionNode>& nodes, std::string_view id);
const CollectionNode* findCollectionNode(const std::vector<CollectionNode>& nodes, std::string_view id);

// Appends `node` as the last child of the folder `parentId`, or of the first
// root when `parentId` is empty, and sets that folder's updated time to
// `now`. Fails, leaving the tree unchanged, when the parent is missing or is
// not a folder.
Status addToFolder(std::vector<CollectionNode>& tree, const std::string& parentId, CollectionNode node,
                   std::int64_t now);

}  // namespace torvane
