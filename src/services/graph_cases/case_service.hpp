// The saved cases of every decision graph, in graph_cases.json: for each
// graph key, its cases in the order they were added. Saving checks a case
// against its graph, so the page and an imported file cannot store a case
// that names no node of it.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "graph/cases.hpp"
#include "graph/service.hpp"
#include "storage/manager.hpp"

namespace torvane {

inline constexpr const char* kGraphCasesKey = "graph_cases";
inline constexpr const char* kGraphCaseNotFound = "用例不存在";
inline constexpr const char* kGraphCaseNameEmpty = "用例名称不能为空";
inline constexpr const char* kGraphCaseNodeEmpty = "预期节点不能为空";

// "预期节点不存在: NODE".
std::string graphCaseNodeMissingMessage(const std::string& node);

// Graph key to that graph's cases.
using GraphCaseBook = std::map<std::string, std::vector<graph::GraphCase>>;

class GraphCaseService {
public:
    GraphCaseService(Manager& store, const graph::Service& graphs) : store_(store), graphs_(graphs) {}
    GraphCaseService(const GraphCaseService&) = delete;
    GraphCaseService& operator=(const GraphCaseService&) = delete;

    // The graph's cases; an empty list when it has none.
    Result<std::vector<graph::GraphCase>> ListCases(const std::string& graphKey) const;

    // Stores a case of the graph and returns it as stored. A case without an
    // id gets a new one and goes last; a case whose id is stored replaces
    // that case where it stands; a case with an id not stored yet (one
    // imported from a file) goes last under its own id. The name is trimmed
    // and must not be empty; the expected node must be a node of the graph.
    Result<graph::GraphCase> SaveCase(const std::string& graphKey, graph::GraphCase graphCase);

    // Removes the graph's case with this id; kGraphCaseNotFound when none.
    Status DeleteCase(const std::string& graphKey, const std::string& caseId);

    // Runs every saved case of the graph.
    Result<graph::CaseRunReport> RunCases(const std::string& graphKey) const;

private:
    Result<GraphCaseBook> loadBook() const;

    Manager& store_;
    const graph::Service& graphs_;
    // Held from load to save, so two changes at once cannot drop each other.
    std::mutex mu_;
};

}  // namespace torvane
