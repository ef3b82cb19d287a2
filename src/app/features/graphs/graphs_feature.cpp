/*
 * Binds the page's decision graph methods to the graph, case and PK services, and binds the SVG
 * save to the shell. Each bound method passes its arguments to one of these and returns its
 * answer.
 */
#include "app/features/graphs/graphs_feature.hpp"

#include "app/features/graphs/svg_save.hpp"

namespace torvane {

GraphsFeature::GraphsFeature(const ShellSlot& shell, Manager& store)
    : shell_(shell), graphService_(graph::NewService()), caseService_(store, graphService_) {}

void GraphsFeature::bind(bridge::MethodTable& t) {
    t.add("ListDecisionGraphs", [this] { return graphService_.ListDecisionGraphs(); });
    t.add("GetDecisionGraphDefinition",
          [this](std::string key) { return graphService_.GetDecisionGraphDefinition(key); });
    t.add("EvaluateDecisionGraph",
          [this](std::string key, graph::EvalInput input) { return graphService_.EvaluateDecisionGraph(key, input); });
    t.add("ListGraphCases", [this](std::string graphKey) { return caseService_.ListCases(graphKey); });
    t.add("SaveGraphCase", [this](std::string graphKey, graph::GraphCase graphCase) {
        return caseService_.SaveCase(graphKey, std::move(graphCase));
    });
    t.add("DeleteGraphCase",
          [this](std::string graphKey, std::string caseId) { return caseService_.DeleteCase(graphKey, caseId); });
    t.add("RunGraphCases", [this](std::string graphKey) { return caseService_.RunCases(graphKey); });
    t.add("GetPKConfig", [this] { return pkService_.GetConfig(); });
    t.add("SaveDecisionGraphSvg", [this](std::string defaultName, std::string svgBase64) {
        // shell_.get() is read on each call, not at bind time, so a save made before the shell has
        // started passes null and gets kContextNotReady back.
        return saveDecisionGraphSvg(shell_.get(), defaultName, svgBase64);
    });
}

}  // namespace torvane
