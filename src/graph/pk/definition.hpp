// The PK flow as a graph definition, built from the configuration form. The
// records here mirror the graph model member for member but carry no JSON:
// they never leave the process, and keeping them apart means this module
// does not depend on the graph model.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/pk_config.hpp"
#include "core/json.hpp"

namespace torvane::graph::pk {

struct GraphMeta {
    std::string key;
    std::string name;
    std::string description;
    std::string version;
};

struct FormOption {
    std::string label;
    std::string value;
    std::string tooltip;
};

struct FormVisibility {
    std::string field;
    json::Value value;
};

struct FormItem {
    std::string type;
    std::string field;
    std::string label;
    std::vector<FormOption> options;
    json::Value defaultValue;
    std::optional<FormVisibility> visible;
};

struct FormSection {
    std::string title;
    std::vector<FormItem> items;
};

struct FormSchema {
    std::vector<FormSection> sections;
};

struct GraphNode {
    std::string id;
    std::string label;
    std::string type;
};

struct GraphEdge {
    std::string id;
    std::string source;
    std::string target;
    std::string label;
    std::string type;
};

struct DecisionAction {
    std::string nextNodeId;
    std::string resultKey;
    std::string edgeLabel;
};

struct DecisionRule {
    std::map<std::string, json::Value> when;
    DecisionAction then;
};

struct ResultEntry {
    std::string key;
    std::string title;
    std::string content;
};

struct Definition {
    GraphMeta meta;
    FormSchema formSchema;
    std::vector<GraphNode> nodes;
    std::vector<GraphEdge> edges;
    std::map<std::string, std::vector<DecisionRule>> rules;
    std::map<std::string, ResultEntry> results;
};

// The PK flow from a fresh copy of the built-in configuration.
Definition BuildDefinition();

// The same, from a given configuration; BuildDefinition's worker, open to
// tests that build small configurations.
Definition BuildDefinition(const config::PKConfig& config);

// The node type a configuration node becomes.
std::string nodeTypeFor(const config::PKNode& node);

// One plain edge per link, named after its ends and its position.
std::vector<GraphEdge> transformEdges(const std::vector<config::PKLink>& links);

// The form, copied; an item without options gets no options list at all.
std::vector<FormSection> transformFormSchema(const std::vector<config::PKConfigSection>& sections);

// Gives an edge the caption of the first labelled rule that leads along it
// and marks it as a condition edge.
void applyEdgeLabelsFromRules(Definition& definition);

}  // namespace torvane::graph::pk
