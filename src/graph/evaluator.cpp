#include "graph/evaluator.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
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

template <class V>
using IdTable = std::pmr::unordered_map<std::string_view, V>;

// The tables one walk needs, built from the definition at the start of every
// evaluation. Keys point into the definition, which outlives the walk; the
// joined pair keys live in the walk's own memory.
class WalkTables {
public:
    WalkTables(const GraphDefinition& def, std::pmr::memory_resource* memory)
        : memory_(memory), nodesById_(memory), outgoing_(memory), edgeByPair_(memory), scratch_(memory) {
        nodesById_.reserve(def.nodes.size());
        for (const auto& node : def.nodes) nodesById_[node.id] = &node;  // a later duplicate id wins
        outgoing_.reserve(def.edges.size());
        edgeByPair_.reserve(def.edges.size());
        for (const auto& edge : def.edges) {
            outgoing_[edge.source].push_back(&edge);  // the vectors share the walk's memory
            // Edges are found by the text "source->target", so two pairs that
            // join to the same text share one entry; the first edge wins.
            edgeByPair_.try_emplace(storeJoined(edge.source, edge.target), &edge);
        }
    }

    const GraphNode* node(std::string_view id) const {
        auto it = nodesById_.find(id);
        return it == nodesById_.end() ? nullptr : it->second;
    }

    const GraphEdge* firstEdgeFrom(std::string_view id) const {
        auto it = outgoing_.find(id);
        return it == outgoing_.end() || it->second.empty() ? nullptr : it->second.front();
    }

    const GraphEdge* edgeBetween(std::string_view source, std::string_view target) {
        auto it = edgeByPair_.find(join(source, target));
        return it == edgeByPair_.end() ? nullptr : it->second;
    }

private:
    // The joined key, written once into the walk's memory.
    std::string_view storeJoined(std::string_view source, std::string_view target) {
        std::size_t size = source.size() + 2 + target.size();
        auto out = static_cast<char*>(memory_->allocate(size, 1));
        char* p = std::copy(source.begin(), source.end(), out);
        *p++ = '-';
        *p++ = '>';
        std::copy(target.begin(), target.end(), p);
        return {out, size};
    }

    std::string_view join(std::string_view source, std::string_view target) {
        scratch_.assign(source).append("->").append(target);
        return scratch_;
    }

    std::pmr::memory_resource* memory_;
    IdTable<const GraphNode*> nodesById_;
    IdTable<std::pmr::vector<const GraphEdge*>> outgoing_;
    IdTable<const GraphEdge*> edgeByPair_;
    std::pmr::string scratch_;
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
    // The tables are rebuilt for every evaluation; carving them out of one
    // stack buffer keeps that from costing a heap allocation per entry.
    // Larger graphs spill over to the heap.
    std::array<std::byte, 16 * 1024> buffer;
    std::pmr::monotonic_buffer_resource memory(buffer.data(), buffer.size());
    WalkTables tables(def, &memory);

    const GraphNode* start = nullptr;
    for (const auto& node : def.nodes) {
        if (node.type == "start") {
            start = &node;
            break;
        }
    }
    if (start == nullptr || start->id.empty()) return Error("no start node found");

    // Room for a typical path up front, so the lists rarely grow mid-walk.
    std::vector<std::string> visited;
    std::vector<std::string> takenEdges;
    std::vector<TraceStep> trace;
    visited.reserve(16);
    takenEdges.reserve(16);
    trace.reserve(16);
    visited.push_back(start->id);
    std::string finalResultKey;
    // Every id the walk moves to is a string held by the definition: a
    // node's id, a rule's target or an edge's target.
    const std::string* current = &start->id;

    for (int steps = 0; steps < kMaxEvaluationSteps; ++steps) {
        const GraphNode* found = tables.node(*current);
        if (found == nullptr) break;
        const GraphNode& node = *found;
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
            const GraphEdge* edge = tables.firstEdgeFrom(*current);
            if (edge == nullptr) break;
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
