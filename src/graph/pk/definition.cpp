/*
 * Builds the PK flow's graph definition from a PK configuration. BuildDefinition maps nodes to
 * typed graph nodes, turns each link into an unlabelled default edge, and copies each decision
 * node's rules, the results and the form. It then sets fixed meta, and only after that runs
 * applyEdgeLabelsFromRules, which needs both the edges and the rules in place to caption edges.
 * The overload without arguments does the same from the built-in configuration.
 */
#include "graph/pk/definition.hpp"

#include <string_view>
#include <unordered_map>

namespace torvane::graph::pk {

std::string nodeTypeFor(const PKNode& node) {
    // A Circle is a start or end only by its key; a Circle keyed "begin" falls through to
    // "process", as does any unknown category.
    if (node.category == "Circle" && node.key == "start") return "start";
    if (node.category == "Circle" && node.key == "end") return "end";
    if (node.category == "Decision") return "decision";
    if (node.category == "Result") return "result";
    return "process";
}

std::vector<GraphEdge> transformEdges(const std::vector<PKLink>& links) {
    std::vector<GraphEdge> edges;
    edges.reserve(links.size());
    for (std::size_t i = 0; i < links.size(); ++i) {
        const auto& link = links[i];
        // The position keeps ids apart when two links join the same nodes.
        std::string id = "edge_" + link.from + "_" + link.to + "_" + std::to_string(i);
        edges.push_back(GraphEdge{std::move(id), link.from, link.to, "", "default"});
    }
    return edges;
}

std::vector<FormSection> transformFormSchema(const std::vector<PKConfigSection>& sections) {
    std::vector<FormSection> out;
    out.reserve(sections.size());
    for (const auto& section : sections) {
        FormSection copy{section.title, {}};
        copy.items.reserve(section.items.size());
        for (const auto& item : section.items) {
            FormItem converted{item.type, item.field, item.label, {}, item.defaultValue, std::nullopt};
            for (const auto& option : item.options) {
                converted.options.push_back(FormOption{option.label, option.value, option.tooltip});
            }
            if (item.visible) converted.visible = FormVisibility{item.visible->field, item.visible->value};
            copy.items.push_back(std::move(converted));
        }
        out.push_back(std::move(copy));
    }
    return out;
}

void applyEdgeLabelsFromRules(Definition& definition) {
    std::unordered_map<std::string, std::size_t> firstEdgeByPair;
    for (std::size_t i = 0; i < definition.edges.size(); ++i) {
        const auto& edge = definition.edges[i];
        // try_emplace keeps the first edge for a pair, so a later link between the same two nodes
        // is never labelled.
        firstEdgeByPair.try_emplace(edge.source + "->" + edge.target, i);
    }
    for (const auto& [nodeKey, rules] : definition.rules) {
        for (const auto& rule : rules) {
            if (rule.then.edgeLabel.empty()) continue;
            auto it = firstEdgeByPair.find(nodeKey + "->" + rule.then.nextNodeId);
            if (it == firstEdgeByPair.end()) continue;
            GraphEdge& edge = definition.edges[it->second];
            // The first rule to reach an edge names it; later ones agree on the
            // target but not necessarily on the words.
            if (!edge.label.empty()) continue;
            // Example: rules 0 and 1 of "d" both lead to "x", captioned "Yes" and "Also"; edge
            // d->x becomes "Yes".
            edge.label = rule.then.edgeLabel;
            edge.type = "condition";
        }
    }
}

Definition BuildDefinition(const PKConfig& config) {
    Definition def;
    def.nodes.reserve(config.nodes.size());
    for (const auto& node : config.nodes) def.nodes.push_back(GraphNode{node.key, node.text, nodeTypeFor(node)});

    def.edges = transformEdges(config.links);

    for (const auto& [nodeKey, pkRules] : config.decisionRules) {
        auto& rules = def.rules[nodeKey];
        rules.reserve(pkRules.size());
        for (const auto& r : pkRules) {
            // The target's value becomes the next node whatever its type, and rule order is kept
            // because the evaluator takes the first match.
            rules.push_back(DecisionRule{r.when, DecisionAction{r.then.value, r.then.resultKey, r.then.conditionText}});
        }
    }

    for (const auto& [key, result] : config.results) {
        // The map key doubles as the entry's key, so the two always agree.
        def.results[key] = ResultEntry{key, result.title, result.content};
    }

    def.formSchema.sections = transformFormSchema(config.configOptions.sections);
    def.meta = GraphMeta{"pk", "PK 决策流程", "Torvane PK 决策流程图", "1.0.0"};
    applyEdgeLabelsFromRules(def);
    return def;
}

Definition BuildDefinition() { return BuildDefinition(GetDefaultPKConfig()); }

}  // namespace torvane::graph::pk
