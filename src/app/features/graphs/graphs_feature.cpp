#include "app/features/graphs/graphs_feature.hpp"

#include "app/features/graphs/svg_save.hpp"

namespace torvane {

GraphsFeature::GraphsFeature(const ShellSlot& shell) : shell_(shell), graphService_(graph::NewService()) {}

void GraphsFeature::bind(bridge::MethodTable& t) {
    t.add("ListDecisionGraphs", [this] { return graphService_.ListDecisionGraphs(); });
    t.add("GetDecisionGraphDefinition",
          [this](std::string key) { return graphService_.GetDecisionGraphDefinition(key); });
    t.add("EvaluateDecisionGraph",
          [this](std::string key, graph::EvalInput input) { return graphService_.EvaluateDecisionGraph(key, input); });
    t.add("GetPKConfig", [this] { return pkService_.GetConfig(); });
    t.add("SaveDecisionGraphSvg", [this](std::string defaultName, std::string svgBase64) {
        return saveDecisionGraphSvg(shell_.get(), defaultName, svgBase64);
    });
}

}  // namespace torvane
