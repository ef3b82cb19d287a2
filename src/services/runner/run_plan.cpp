/*
 * Turns a chosen node of the collections tree into a run. planRun finds the node by id, searching
 * depth first through every level, or else by a slash-separated path of names. planFolder flattens
 * a folder into RunItems depth first and tags each with the folders above it. prepareRequest is
 * later called once per item: it resolves the request under the run's variables into the URL,
 * credentials, frame, time limit and compiled end condition that are sent on the connection.
 */
#include "services/runner/run_plan.hpp"

#include "services/websocket/frames.hpp"

namespace torvane {

namespace {

// Pre-order search: a node is checked before its children, so the first match in tree order wins
// when ids repeat.
const CollectionNode* findById(const std::vector<CollectionNode>& nodes, std::string_view id) {
    for (const auto& node : nodes) {
        if (node.id == id) return &node;
        if (const CollectionNode* found = findById(node.children, id)) return found;
    }
    return nullptr;
}

// Names separated by "/", each matched exactly among the children of the
// node before it (the roots first); the first node of a name wins.
const CollectionNode* findByPath(const std::vector<CollectionNode>& roots, std::string_view path) {
    const std::vector<CollectionNode>* level = &roots;
    const CollectionNode* node = nullptr;
    while (!path.empty()) {
        std::size_t slash = path.find('/');
        std::string_view name = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        // Empty segments are skipped, so "a//b", "/a/b" and "a/b/" reach the same node as "a/b". A
        // path made only of slashes yields nullptr.
        if (name.empty()) continue;
        node = nullptr;
        for (const auto& candidate : *level) {
            if (candidate.name == name) {
                node = &candidate;
                break;
            }
        }
        if (!node) return nullptr;
        level = &node->children;
    }
    return node;
}

void collect(const CollectionNode& folder, const std::string& group, std::vector<RunItem>& out) {
    for (const auto& child : folder.children) {
        if (child.type == kCollectionFolder) {
            // The group grows with each nested folder. A request in folder x/y below the run's
            // folder gets group "x/y", and one directly in the folder gets "". A non-folder node
            // without a request is left out.
            collect(child, group.empty() ? child.name : group + "/" + child.name, out);
        } else if (child.request) {
            out.push_back(RunItem{child.id, child.name, group, *child.request});
        }
    }
}

}  // namespace

RunTarget planFolder(const CollectionNode& folder) {
    RunTarget target{folder.id, folder.name, {}};
    collect(folder, "", target.items);
    return target;
}

Result<RunTarget> planRun(const std::vector<CollectionNode>& tree, std::string_view idOrPath) {
    // The id lookup comes first, so a node whose id equals the text of a name path shadows that
    // path.
    const CollectionNode* node = findById(tree, idOrPath);
    if (!node) node = findByPath(tree, idOrPath);
    if (!node) return Error(kRunTargetNotFound);
    if (node->type == kCollectionRequest) {
        // A request node with no saved record counts as not found rather than as empty.
        if (!node->request) return Error(kRunTargetNotFound);
        return RunTarget{node->id, node->name, {RunItem{node->id, node->name, "", *node->request}}};
    }
    RunTarget target = planFolder(*node);
    // Fails when no request lies anywhere below the folder, so a planned run never has zero items.
    // planFolder alone would return the empty list.
    if (target.items.empty()) return Error(kRunTargetEmpty);
    return target;
}

Result<PreparedRequest> prepareRequest(const RunItem& item, const Resolver& resolver,
                                       std::chrono::milliseconds runTimeLimit) {
    // Each call gets a new DynamicValues, so dynamic values are not shared between the requests of
    // a run.
    DynamicValues fresh;
    const CollectionRecord& saved = item.request;
    ResolvedRequest resolved = resolver.request(saved.path, saved.config, saved.systemConfig, fresh);
    // Any unresolved reference fails the whole request before its frame is built.
    if (!resolved.missing.empty()) return Error(undefinedVariablesMessage(resolved.missing));

    PreparedRequest prepared;
    prepared.url = std::move(resolved.url);
    prepared.apiKey = std::move(resolved.credentials.apiKey);
    prepared.apiSecret = std::move(resolved.credentials.apiSecret);
    prepared.frame = buildRequestFrame(resolved.config);
    // A saved timeout of 0 or less means none. For example, timeoutMs 0 under a run limit of 30000
    // ms gives 30000 ms, while 500 gives 500 ms.
    prepared.timeLimit = saved.timeoutMs > 0 ? std::chrono::milliseconds(saved.timeoutMs) : runTimeLimit;
    prepared.expectations = saved.expect;
    if (saved.end) {
        FrameCondition end = FrameCondition::of(saved.end->path, saved.end->op, saved.end->value);
        // The end condition is compiled here, so a broken one fails before any connection is
        // dialed.
        if (!end.problem().empty()) return Error("结束条件无效: " + end.problem());
        prepared.end = std::move(end);
    }
    return prepared;
}

}  // namespace torvane
