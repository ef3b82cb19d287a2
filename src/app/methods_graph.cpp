// Decision graphs: listing, definitions, evaluation, the PK configuration and
// the SVG export through the shell's save dialog.
#include "app/app.hpp"
#include "graph/svg_export.hpp"

namespace torvane {

// These const methods only forward to graphService_; an empty optional from the service reaches
// the page as it is.
std::optional<std::vector<graph::GraphMeta>> App::ListDecisionGraphs() const {
    return graphService_.ListDecisionGraphs();
}

Result<graph::GraphDefinition> App::GetDecisionGraphDefinition(const std::string& key) const {
    return graphService_.GetDecisionGraphDefinition(key);
}

Result<graph::EvalResponse> App::EvaluateDecisionGraph(const std::string& key, const graph::EvalInput& input) const {
    return graphService_.EvaluateDecisionGraph(key, input);
}

// Returned by value, a copy the page can keep.
config::PKConfig App::GetPKConfig() const { return pkService_.GetConfig(); }

Result<std::string> App::SaveDecisionGraphSvg(const std::string& defaultName, const std::string& svgBase64) {
    // The shell context goes along for the save dialog; the SVG arrives from the page
    // Base64-encoded, together with the file name to suggest.
    return graph::saveDecisionGraphSvg(context(), defaultName, svgBase64);
}

void App::registerGraphMethods(bridge::MethodTable& t) {
    t.add("ListDecisionGraphs", [this] { return ListDecisionGraphs(); });
    t.add("GetDecisionGraphDefinition", [this](std::string key) { return GetDecisionGraphDefinition(key); });
    // The page's two arguments are converted into a key and an EvalInput before the call.
    t.add("EvaluateDecisionGraph",
          [this](std::string key, graph::EvalInput input) { return EvaluateDecisionGraph(key, input); });
    t.add("GetPKConfig", [this] { return GetPKConfig(); });
    t.add("SaveDecisionGraphSvg", [this](std::string defaultName, std::string svgBase64) {
        return SaveDecisionGraphSvg(defaultName, svgBase64);
    });
}

}  // namespace torvane
