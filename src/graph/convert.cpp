/*
 * Copies a graph definition into a fresh one, field by field and in source order: meta, form
 * sections with their items, options and visibility, nodes, edges, each node's rule list and the
 * results. Order is kept everywhere because the evaluator follows a plain node's first edge and
 * takes a decision's first matching rule.
 */
#include "graph/convert.hpp"

namespace torvane::graph {

std::vector<FormSection> convertFormSchema(const std::vector<pk::FormSection>& sections) {
    std::vector<FormSection> out;
    out.reserve(sections.size());
    for (const auto& section : sections) {
        FormSection copy{section.title, {}};
        copy.items.reserve(section.items.size());
        for (const auto& item : section.items) {
            // The options list starts empty and visibility unset; each is filled below only when
            // the source has it.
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

GraphDefinition convertPKDefinition(const pk::Definition& definition) {
    GraphDefinition out;
    const auto& meta = definition.meta;
    out.meta = GraphMeta{meta.key, meta.name, meta.description, meta.version};
    out.formSchema.sections = convertFormSchema(definition.formSchema.sections);

    out.nodes.reserve(definition.nodes.size());
    for (const auto& node : definition.nodes) out.nodes.push_back(GraphNode{node.id, node.label, node.type});

    out.edges.reserve(definition.edges.size());
    for (const auto& edge : definition.edges) {
        out.edges.push_back(GraphEdge{edge.id, edge.source, edge.target, edge.label, edge.type});
    }

    // Each node key gets an entry, even one whose source list is empty.
    for (const auto& [nodeId, rules] : definition.rules) {
        auto& list = out.rules[nodeId];
        list.reserve(rules.size());
        for (const auto& rule : rules) {
            list.push_back(DecisionRule{rule.when, DecisionAction{rule.then.nextNodeId, rule.then.resultKey,
                                                                  rule.then.edgeLabel}});
        }
    }

    for (const auto& [key, result] : definition.results) {
        // The entry keeps the source's own key field, not the map key.
        out.results[key] = ResultEntry{result.key, result.title, result.content};
    }
    return out;
}

}  // namespace torvane::graph
