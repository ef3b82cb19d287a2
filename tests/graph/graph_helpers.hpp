// Small builders for decision graphs written inline in tests.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "graph/evaluator.hpp"
#include "graph/model.hpp"

namespace graphtest {

using namespace torvane;
using namespace torvane::graph;

// Braced initialisation evaluates left to right, so type is read for the default label "label
// <type>" before it is moved into the third member.
inline GraphNode node(std::string id, std::string type, std::string label = "") {
    return GraphNode{std::move(id), label.empty() ? std::string("label ") + type : std::move(label), std::move(type)};
}

// Edges get an empty label and the type "default", the type that unlabelled edges carry in the
// built-in graph too.
inline GraphEdge edge(std::string id, std::string source, std::string target) {
    return GraphEdge{std::move(id), std::move(source), std::move(target), "", "default"};
}

// The third member of the action is left empty.
inline DecisionRule rule(Conditions when, std::string next, std::string resultKey = "") {
    return DecisionRule{std::move(when), DecisionAction{std::move(next), std::move(resultKey), ""}};
}

// Parses a JSON object text into evaluation input the way the bridge decodes
// the page's argument: numbers as doubles, keys sorted.
inline EvalInput input(std::string_view jsonText) {
    // On a parse failure the test is marked failed and an empty EvalInput is returned, so the
    // caller keeps running.
    auto parsed = json::parse(jsonText);
    EXPECT_TRUE(parsed.ok()) << jsonText;
    EvalInput out;
    if (parsed.ok()) {
        auto st = json::fromValue(*parsed, out);
        EXPECT_TRUE(st.ok()) << jsonText;
    }
    return out;
}

inline json::Value value(std::string_view jsonText) {
    auto parsed = json::parse(jsonText);
    EXPECT_TRUE(parsed.ok()) << jsonText;
    // The canonical form is what the conditions are decoded from, so tests compare decoded forms
    // rather than raw text.
    return parsed.ok() ? json::canonical(*parsed) : json::Value();
}

inline Conditions conditions(std::string_view jsonText) {
    Conditions out;
    auto st = json::fromValue(value(jsonText), out);
    EXPECT_TRUE(st.ok()) << jsonText;
    return out;
}

// The definition is moved into a shared const copy owned by a fresh evaluator. On error the text
// is reported and a default EvalResponse is returned, so later expectations fail instead of
// touching an error value.
inline EvalResponse evaluate(GraphDefinition def, const EvalInput& in = {}) {
    GenericEvaluator evaluator(std::make_shared<const GraphDefinition>(std::move(def)));
    auto result = evaluator.Evaluate(in);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().text());
    return result.ok() ? std::move(result).value() : EvalResponse{};
}

// The part of a TraceStep the tests compare; the defaulted == lets EXPECT_EQ compare vectors, and
// operator<< below prints a failing one.
struct Step {
    std::string nodeId;
    int ruleIndex;
    std::string edgeId;
    std::string resultKey;
    bool operator==(const Step&) const = default;
};

// Each step must also have matched set. An unset trace gives an empty vector, so callers check
// has_value separately.
inline std::vector<Step> steps(const EvalResponse& r) {
    std::vector<Step> out;
    if (!r.trace) return out;
    for (const auto& s : *r.trace) {
        EXPECT_TRUE(s.matched) << s.nodeId;
        out.push_back(Step{s.nodeId, s.ruleIndex, s.edgeId, s.resultKey});
    }
    return out;
}

inline std::vector<std::string> edgesOf(const EvalResponse& r) {
    // An unset list reads as empty, like steps().
    return r.matchedEdgeIds ? *r.matchedEdgeIds : std::vector<std::string>{};
}

inline std::ostream& operator<<(std::ostream& os, const Step& s) {
    return os << "{" << s.nodeId << " #" << s.ruleIndex << " edge=" << s.edgeId << " result=" << s.resultKey << "}";
}

}  // namespace graphtest
