/*
 * Keeps the test cases of decision graphs in one stored map from graph key to case list, under
 * kGraphCasesKey. The map is always read whole and written whole. Each change loads the map, edits
 * one graph's list and saves it back while holding mu_, so two changes at once cannot overwrite
 * each other. Listing and running only read the map. Saving first checks the case against the
 * definition from graphs_, and running hands the stored list to graphs_.
 */
#include "services/graph_cases/case_service.hpp"

#include <algorithm>
#include <utility>

#include "core/clock.hpp"
#include "core/text.hpp"

namespace torvane {

std::string graphCaseNodeMissingMessage(const std::string& node) { return "预期节点不存在: " + node; }

Result<GraphCaseBook> GraphCaseService::loadBook() const {
    GraphCaseBook book;
    if (auto st = store_.LoadJSON(kGraphCasesKey, book); !st) return st.error();
    return book;
}

Result<std::vector<graph::GraphCase>> GraphCaseService::ListCases(const std::string& graphKey) const {
    auto book = loadBook();
    if (!book) return book.error();
    auto it = book->find(graphKey);
    // A graph key with no stored entry is not an error: it lists as empty, so RunCases then hands
    // graphs_ an empty list.
    if (it == book->end()) return std::vector<graph::GraphCase>{};
    return std::move(it->second);
}

Result<graph::GraphCase> GraphCaseService::SaveCase(const std::string& graphKey, graph::GraphCase graphCase) {
    auto definition = graphs_.GetDecisionGraphDefinition(graphKey);
    if (!definition) return definition.error();
    // The name is trimmed before the empty check, so a name of only spaces is refused. All the
    // checks against the graph run before the lock and read no stored cases.
    graphCase.name = std::string(trimWhiteSpace(graphCase.name));
    if (graphCase.name.empty()) return Error(kGraphCaseNameEmpty);
    if (graphCase.expectNode.empty()) return Error(kGraphCaseNodeEmpty);
    const auto& nodes = definition->nodes;
    if (std::none_of(nodes.begin(), nodes.end(), [&](const auto& n) { return n.id == graphCase.expectNode; })) {
        return Error(graphCaseNodeMissingMessage(graphCase.expectNode));
    }

    std::lock_guard lock(mu_);
    auto book = loadBook();
    if (!book) return book.error();
    // operator[] creates the graph's list when it is absent, so the first case of a graph needs no
    // separate entry.
    auto& cases = (*book)[graphKey];
    // The id is set before the search, so a newly generated id matches no stored case and the case
    // is appended.
    if (graphCase.id.empty()) graphCase.id = clockId();
    auto same = std::find_if(cases.begin(), cases.end(), [&](const auto& c) { return c.id == graphCase.id; });
    if (same != cases.end()) {
        *same = graphCase;
    } else {
        cases.push_back(graphCase);
    }
    if (auto st = store_.SaveJSON(kGraphCasesKey, *book); !st) return st.error();
    return graphCase;
}

Status GraphCaseService::DeleteCase(const std::string& graphKey, const std::string& caseId) {
    std::lock_guard lock(mu_);
    auto book = loadBook();
    if (!book) return book.error();
    auto graph = book->find(graphKey);
    if (graph == book->end()) return Error(kGraphCaseNotFound);
    auto& cases = graph->second;
    auto it = std::find_if(cases.begin(), cases.end(), [&](const auto& c) { return c.id == caseId; });
    if (it == cases.end()) return Error(kGraphCaseNotFound);
    cases.erase(it);
    // A graph without cases leaves no empty entry behind.
    if (cases.empty()) book->erase(graph);
    return store_.SaveJSON(kGraphCasesKey, *book);
}

Result<graph::CaseRunReport> GraphCaseService::RunCases(const std::string& graphKey) const {
    auto cases = ListCases(graphKey);
    if (!cases) return cases.error();
    return graphs_.RunDecisionGraphCases(graphKey, *cases);
}

}  // namespace torvane
