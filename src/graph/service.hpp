// The decision graph service the application object holds: lists the
// registered graphs, hands out a graph's definition and evaluates a graph
// against the form's values.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "graph/cases.hpp"
#include "graph/model.hpp"
#include "graph/registry.hpp"

namespace torvane::graph {

// The key of the built-in PK decision flow.
inline constexpr const char* kPKGraphKey = "pk";

class Service {
public:
    explicit Service(Registry registry) : registry_(std::move(registry)) {}

    std::optional<std::vector<GraphMeta>> ListDecisionGraphs() const { return registry_.ListGraphs(); }
    Result<GraphDefinition> GetDecisionGraphDefinition(const std::string& key) const {
        return registry_.GetDefinition(key);
    }
    Result<EvalResponse> EvaluateDecisionGraph(const std::string& key, const EvalInput& input) const {
        return registry_.Evaluate(key, input);
    }
    // Runs a set of saved cases against the graph under `key`: each case's
    // walk against its expectation, and what the set covered. An unknown key
    // fails as the definition lookup does.
    Result<CaseRunReport> RunDecisionGraphCases(const std::string& key, const std::vector<GraphCase>& cases) const;

private:
    Registry registry_;
};

// Builds the PK decision flow and registers it under "pk". Called once while
// the application object is made.
Service NewService();

}  // namespace torvane::graph
