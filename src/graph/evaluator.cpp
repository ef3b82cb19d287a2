#include "graph/evaluator.hpp"

#include <string_view>
#include <unordered_map>
#include <vector>

namespace torvane::graph {

namespace {

std::string_view viewOf(const json::Value& v) {
    const auto& s = v.get_string();
    return {s.data(), s.size()};
}

// Whether two values have the same text. Conditions are almost always
// strings or booleans, whose texts are the string itself and "true"/"false";
// comparing those directly spares building two strings per condition. Every
// other pairing goes through the general text form.
bool sameText(const json::Value& expected, const json::Value& actual) {
    if (expected.is_string() && actual.is_string()) return viewOf(expected) == viewOf(actual);
    if (expected.is_bool() && actual.is_bool()) return expected.get_bool() == actual.get_bool();
    if (expected.is_bool() && actual.is_string()) return viewOf(actual) == (expected.get_bool() ? "true" : "false");
    if (expected.is_string() && actual.is_bool()) return viewOf(expected) == (actual.get_bool() ? "true" : "false");
    return json::textOf(expected) == json::textOf(actual);
}

bool conditionHolds(const json::Value& expected, const json::Value& actual) {
    if (!expected.is_array()) return sameText(expected, actual);
    for (const auto& option : expected.get_array()) {
        if (sameText(option, actual)) return true;
    }
    return false;  // an empty list offers nothing to match
}

// Looks edges up by "source->target". The joined text is the key, so two
// pairs that join to the same text share one entry, first edge first.
std::string pairKey(std::string_view source, std::string_view target) {
    std::string key;
    key.reserve(source.size() + 2 + target.size());
    key.append(source).append("->").append(target);
    return key;
}

// The tables one walk needs, built from the definition at the start of every
// evaluation. They point into the definition, which outlives the walk.
struct WalkTables {
    std::unordered_map<std::string_view, const GraphNode*> nodesById;
    std::unordered_map<std::string_view, std::vector<const GraphEdge*>> outgoing;
    std::unordered_map<std::string, const GraphEdge*> edgeByPair;

    explicit WalkTables(const GraphDefinition& def) {
        nodesById.reserve(def.nodes.size());
        for (const auto& node : def.nodes) nodesById[node.id] = &node;  // a later duplicate id wins
        outgoing.reserve(def.edges.size());
        edgeByPair.reserve(def.edges.size());
        for (const auto& edge : def.edges) {
            outgoing[edge.source].push_back(&edge);
            edgeByPair.try_emplace(pairKey(edge.source, edge.target), &edge);  // the first edge of a pair wins
        }
    }

    const GraphEdge* edgeBetween(std::string_view source, std::string_view target) const {
        auto it = edgeByPair.find(pairKey(source, target));
        return it == edgeByPair.end() ? nullptr : it->second;
    }
};

}  // namespace

bool matchRule(const Conditions& when, const EvalInput& input) {
    for (const auto& [field, expected] : when) {
        auto it = input.find(field);
        if (it == input.end()) return false;
        if (!conditionHolds(expected, it->second)) return false;
    }
    return true;
}

Result<EvalResponse> GenericEvaluator::Evaluate(const EvalInput& input) const {
    const GraphDefinition& def = *definition_;
    const WalkTables tables(def);

    const GraphNode* start = nullptr;
    for (const auto& node : def.nodes) {
        if (node.type == "start") {
            start = &node;
            break;
        }
    }
    if (start == nullptr || start->id.empty()) return Error("no start node found");

    std::vector<std::string> visited{start->id};
    std::vector<std::string> takenEdges;
    std::vector<TraceStep> trace;
    std::string finalResultKey;
    // Every id the walk moves to is a string held by the definition: a
    // node's id, a rule's target or an edge's target.
    const std::string* current = &start->id;

    for (int steps = 0; steps < kMaxEvaluationSteps; ++steps) {
        auto found = tables.nodesById.find(*current);
        if (found == tables.nodesById.end()) break;
        const GraphNode& node = *found->second;
        if (node.type == "end") break;

        const std::string* next = nullptr;
        if (node.type == "decision") {
            auto rules = def.rules.find(*current);
            if (rules == def.rules.end()) break;
            const auto& list = rules->second;
            for (std::size_t i = 0; i < list.size(); ++i) {
                const DecisionRule& rule = list[i];
                if (!matchRule(rule.when, input)) continue;
                TraceStep step;
                step.nodeId = *current;
                step.nodeLabel = node.label;
                step.ruleIndex = static_cast<int>(i);
                step.matched = true;
                if (const GraphEdge* edge = tables.edgeBetween(*current, rule.then.nextNodeId)) {
                    takenEdges.push_back(edge->id);
                    step.edgeId = edge->id;
                }
                step.resultKey = rule.then.resultKey;
                trace.push_back(std::move(step));
                // A later decision refines the result; a rule without one keeps it.
                if (!rule.then.resultKey.empty()) finalResultKey = rule.then.resultKey;
                next = &rule.then.nextNodeId;
                break;
            }
            if (next == nullptr) break;  // no rule matched: the walk ends here, untraced
        } else {
            auto out = tables.outgoing.find(*current);
            if (out == tables.outgoing.end() || out->second.empty()) break;
            const GraphEdge* edge = out->second.front();
            takenEdges.push_back(edge->id);
            next = &edge->target;
        }

        if (next->empty()) break;
        visited.push_back(*next);
        current = next;
    }

    EvalResponse response;
    response.matchedNodeIds = std::move(visited);
    if (!takenEdges.empty()) response.matchedEdgeIds = std::move(takenEdges);
    response.finalResultKey = finalResultKey;
    if (!trace.empty()) response.trace = std::move(trace);
    if (!finalResultKey.empty()) {
        if (auto it = def.results.find(finalResultKey); it != def.results.end()) response.finalResult = it->second;
    }
    return response;
}

}  // namespace torvane::graph
