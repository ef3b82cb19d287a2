// Saved cases of a decision graph: form values with the outcome they are
// expected to reach, and the run that checks a whole set of them at once and
// reports which nodes and edges the set reached.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/json_record.hpp"
#include "graph/evaluator.hpp"
#include "graph/model.hpp"

namespace torvane::graph {

struct GraphCase {
    std::string id;
    std::string name;
    EvalInput input;
    // The result node the walk should reach: the last node before the end
    // node, or the last node of a walk that stops before the end.
    std::string expectNode;
    // The final result the walk should reach, as the answer carries it (an
    // object with key, title and content), or only its key as a string. Null
    // when only the node is checked.
    json::Value expectResult;
};

// A set of cases as a file holds it: imported, exported and read by the
// command line.
struct GraphCaseFile {
    std::string graphKey;
    std::vector<GraphCase> cases;
};

struct CaseResult {
    std::string caseId;
    std::string name;
    bool passed = false;
    std::string actualNode;
    std::string actualResultKey;
    std::optional<ResultEntry> actualResult;
    std::vector<std::string> path;
    std::vector<std::string> edges;
    // The evaluation's failure, when it could not walk at all.
    std::string error;
};

// What a set of cases reached, over every node and edge of the graph; the
// ids in definition order.
struct Coverage {
    std::vector<std::string> nodes;
    std::vector<std::string> edges;
    int totalNodes = 0;
    int totalEdges = 0;
};

struct CaseRunReport {
    std::vector<CaseResult> results;
    int passed = 0;
    int failed = 0;
    Coverage coverage;
};

// The node a walk is judged by: the last node before the end node, or the
// last node of a walk that stopped short of it. Empty for an empty path.
std::string resultNodeOf(const GraphDefinition& definition, const std::vector<std::string>& path);

// Whether the reached result is the expected one: anything goes for null, a
// string names the result key, and any other value must equal the result
// entry's JSON (null when none was reached).
bool resultMatches(const json::Value& expected, const std::string& actualKey, const std::optional<ResultEntry>& actual);

// Evaluates every case in order with `evaluator` over `definition` and checks
// it against its expectation.
CaseRunReport runCases(const GraphDefinition& definition, const Evaluator& evaluator,
                       const std::vector<GraphCase>& cases);

inline auto describe(GraphCase*) {
    return json::record<GraphCase>("GraphCase", json::field("id", &GraphCase::id),
                                   json::field("name", &GraphCase::name), json::field("input", &GraphCase::input),
                                   json::field("expectNode", &GraphCase::expectNode),
                                   json::field("expectResult", &GraphCase::expectResult, json::omitEmpty));
}

inline auto describe(GraphCaseFile*) {
    return json::record<GraphCaseFile>("GraphCaseFile", json::field("graphKey", &GraphCaseFile::graphKey),
                                       json::field("cases", &GraphCaseFile::cases));
}

inline auto describe(CaseResult*) {
    return json::record<CaseResult>(
        "CaseResult", json::field("caseId", &CaseResult::caseId), json::field("name", &CaseResult::name),
        json::field("passed", &CaseResult::passed), json::field("actualNode", &CaseResult::actualNode),
        json::field("actualResultKey", &CaseResult::actualResultKey, json::omitEmpty),
        json::field("actualResult", &CaseResult::actualResult, json::omitEmpty), json::field("path", &CaseResult::path),
        json::field("edges", &CaseResult::edges), json::field("error", &CaseResult::error, json::omitEmpty));
}

inline auto describe(Coverage*) {
    return json::record<Coverage>(
        "Coverage", json::field("nodes", &Coverage::nodes), json::field("edges", &Coverage::edges),
        json::field("totalNodes", &Coverage::totalNodes), json::field("totalEdges", &Coverage::totalEdges));
}

inline auto describe(CaseRunReport*) {
    return json::record<CaseRunReport>(
        "CaseRunReport", json::field("results", &CaseRunReport::results), json::field("passed", &CaseRunReport::passed),
        json::field("failed", &CaseRunReport::failed), json::field("coverage", &CaseRunReport::coverage));
}

}  // namespace torvane::graph
