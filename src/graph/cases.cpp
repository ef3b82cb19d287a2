/*
 * Runs saved cases against a graph. A GraphIndex built from the definition maps each distinct node
 * and edge id to its position; every case is evaluated in order, judged by its result node and
 * final result, and the ids its walk touched are flagged in two byte tables. After the last case
 * the flags are turned back into ids in definition order for the coverage. resultNodeOf() uses the
 * same index logic, building a fresh index on each call.
 */
#include "graph/cases.hpp"

#include <string_view>
#include <unordered_map>
#include <utility>

namespace torvane::graph {

namespace {

// The graph's distinct node and edge ids, each with its position in
// definition order, so a run can mark what it reached in flat tables. Keys
// point into the definition, which outlives the index.
class GraphIndex {
public:
    explicit GraphIndex(const GraphDefinition& def) {
        nodeIndex_.reserve(def.nodes.size());
        for (const auto& node : def.nodes) {
            // try_emplace keeps the first position of a repeated id, so nodeIds_ and isEnd_ hold
            // one entry per distinct id in the order first seen.
            auto [it, added] = nodeIndex_.try_emplace(node.id, nodeIds_.size());
            if (added) {
                nodeIds_.push_back(&node.id);
                isEnd_.push_back(false);
            }
            // The walk looks nodes up with a later duplicate winning; so does
            // the question whether a node is the end.
            isEnd_[it->second] = node.type == "end";
        }
        edgeIndex_.reserve(def.edges.size());
        for (const auto& edge : def.edges) {
            // A repeated edge id keeps its first position and adds no second entry.
            if (edgeIndex_.try_emplace(edge.id, edgeIds_.size()).second) edgeIds_.push_back(&edge.id);
        }
    }

    // Path [a, b, end] gives b; [a, b] with b not an end node gives b; [end] alone gives null. An
    // id the graph does not hold counts as not an end node.
    const std::string* resultNode(const std::vector<std::string>& path) const {
        if (path.empty()) return nullptr;
        auto last = nodeIndex_.find(path.back());
        bool endsAtEnd = last != nodeIndex_.end() && isEnd_[last->second];
        if (!endsAtEnd) return &path.back();
        return path.size() >= 2 ? &path[path.size() - 2] : nullptr;
    }

    std::size_t nodeCount() const { return nodeIds_.size(); }
    std::size_t edgeCount() const { return edgeIds_.size(); }

    // Marks the ids of one walk in `reached`; ids the graph does not hold
    // (a rule may lead to a node that does not exist) are left out.
    void markNodes(const std::vector<std::string>& ids, std::vector<char>& reached) const {
        for (const auto& id : ids) {
            if (auto it = nodeIndex_.find(id); it != nodeIndex_.end()) reached[it->second] = 1;
        }
    }
    void markEdges(const std::vector<std::string>& ids, std::vector<char>& reached) const {
        for (const auto& id : ids) {
            if (auto it = edgeIndex_.find(id); it != edgeIndex_.end()) reached[it->second] = 1;
        }
    }

    // reached must be at least as long as ids; runCases sizes its tables from nodeCount() and
    // edgeCount().
    static std::vector<std::string> idsOf(const std::vector<const std::string*>& ids,
                                          const std::vector<char>& reached) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (reached[i]) out.push_back(*ids[i]);
        }
        return out;
    }

    std::vector<std::string> reachedNodes(const std::vector<char>& reached) const { return idsOf(nodeIds_, reached); }
    std::vector<std::string> reachedEdges(const std::vector<char>& reached) const { return idsOf(edgeIds_, reached); }

private:
    std::unordered_map<std::string_view, std::size_t> nodeIndex_;
    std::unordered_map<std::string_view, std::size_t> edgeIndex_;
    std::vector<const std::string*> nodeIds_;
    std::vector<const std::string*> edgeIds_;
    // Indexed like nodeIds_, by the position stored in nodeIndex_.
    std::vector<char> isEnd_;
};

bool sameString(const json::Value& v, std::string_view s) {
    // A JSON value of any other kind never equals the string.
    return v.is_string() && std::string_view(v.get_string().data(), v.get_string().size()) == s;
}

}  // namespace

std::string resultNodeOf(const GraphDefinition& definition, const std::vector<std::string>& path) {
    const std::string* node = GraphIndex(definition).resultNode(path);
    return node ? *node : std::string();
}

bool resultMatches(const json::Value& expected, const std::string& actualKey,
                   const std::optional<ResultEntry>& actual) {
    // Null accepts any outcome, even a walk that reached no result; a string is compared with the
    // key alone.
    if (expected.is_null()) return true;
    if (expected.is_string()) return sameString(expected, actualKey);
    // From here a result must have been reached and the expectation must be an object; any other
    // kind fails.
    if (!actual) return false;
    // The entry's own JSON has exactly these three members.
    if (!expected.is_object()) return false;
    const auto& object = expected.get_object();
    // Exactly three members, so an object with key, title and content matching plus a fourth
    // member still fails.
    if (object.size() != 3) return false;
    auto member = [&](std::string_view name, const std::string& value) {
        const auto* found = object.if_contains(name);
        return found != nullptr && sameString(*found, value);
    };
    return member("key", actual->key) && member("title", actual->title) && member("content", actual->content);
}

CaseRunReport runCases(const GraphDefinition& definition, const Evaluator& evaluator,
                       const std::vector<GraphCase>& cases) {
    // Built once for the whole run, so every case marks into the same two tables.
    const GraphIndex index(definition);
    std::vector<char> nodesReached(index.nodeCount(), 0);
    std::vector<char> edgesReached(index.edgeCount(), 0);

    CaseRunReport report;
    report.results.reserve(cases.size());
    for (const auto& c : cases) {
        CaseResult result;
        result.caseId = c.id;
        result.name = c.name;
        auto answer = evaluator.Evaluate(c.input);
        // A failed evaluation leaves passed false, so the case counts as failed, and keeps the
        // error's full text including its causes.
        if (!answer) {
            result.error = answer.error().text();
        } else {
            EvalResponse& walked = answer.value();
            // Read and marked before matchedNodeIds is moved into result.path below; moving first
            // would leave nothing to judge or mark.
            if (const std::string* node = index.resultNode(walked.matchedNodeIds)) result.actualNode = *node;
            index.markNodes(walked.matchedNodeIds, nodesReached);
            // Edge ids are optional in the answer; without them the case marks no edges and its
            // edges list stays empty.
            if (walked.matchedEdgeIds) {
                index.markEdges(*walked.matchedEdgeIds, edgesReached);
                result.edges = std::move(*walked.matchedEdgeIds);
            }
            result.path = std::move(walked.matchedNodeIds);
            result.actualResultKey = std::move(walked.finalResultKey);
            result.actualResult = std::move(walked.finalResult);
            // When no result node exists actualNode stays empty, so the case can pass only if
            // expectNode is empty too.
            result.passed = result.actualNode == c.expectNode &&
                            resultMatches(c.expectResult, result.actualResultKey, result.actualResult);
        }
        // Picks the counter by the outcome, so passed plus failed always equals the number of
        // cases.
        ++(result.passed ? report.passed : report.failed);
        report.results.push_back(std::move(result));
    }

    report.coverage.nodes = index.reachedNodes(nodesReached);
    report.coverage.edges = index.reachedEdges(edgesReached);
    // Totals count distinct ids, so an id repeated in the definition is counted once.
    report.coverage.totalNodes = static_cast<int>(index.nodeCount());
    report.coverage.totalEdges = static_cast<int>(index.edgeCount());
    return report;
}

}  // namespace torvane::graph
