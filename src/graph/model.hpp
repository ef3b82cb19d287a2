// The decision graph as the page receives it: a form to fill in, the nodes
// and edges to draw, the ordered rules of each decision node and the texts
// of the results. Also the answer to one evaluation, with its trace.
//
// Lists that the page tells apart as "never filled" (null) and "empty" ([])
// are std::optional; maps are std::map so their keys come out sorted.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/json_record.hpp"

namespace torvane::graph {

struct GraphMeta {
    std::string key;
    std::string name;
    std::string description;
    std::string version;
};

struct FormOption {
    std::string label;
    std::string value;  // may be empty: an empty choice is a real choice
    std::string tooltip;
};

// Show an item only while another field holds a given value.
struct FormVisibility {
    std::string field;
    json::Value value;
};

struct FormItem {
    std::string type;  // "checkbox" or "select"
    std::string field;
    std::string label;
    std::vector<FormOption> options;
    json::Value defaultValue;  // null when unset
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
    std::string type;  // "start", "end", "decision", "process" or "result"
};

struct GraphEdge {
    std::string id;
    std::string source;
    std::string target;
    std::string label;
    std::string type;  // "default", or "condition" when a rule's label names it
};

struct DecisionAction {
    std::string nextNodeId;
    std::string resultKey;
    std::string edgeLabel;
};

// Field name to expected value: a boolean, a string, or a list meaning "any
// one of these". An empty map matches every input.
using Conditions = std::map<std::string, json::Value>;

struct DecisionRule {
    Conditions when;
    DecisionAction then;
};

struct ResultEntry {
    std::string key;
    std::string title;
    std::string content;  // name=value lines joined by line feeds
};

struct GraphDefinition {
    GraphMeta meta;
    FormSchema formSchema;
    std::vector<GraphNode> nodes;
    std::vector<GraphEdge> edges;  // order matters: a plain node follows its first edge
    std::map<std::string, std::vector<DecisionRule>> rules;
    std::map<std::string, ResultEntry> results;
};

// The form's values, by field name, as the page sends them.
using EvalInput = std::map<std::string, json::Value>;

struct TraceStep {
    std::string nodeId;
    std::string nodeLabel;
    int ruleIndex = 0;
    bool matched = false;
    std::string edgeId;  // empty when no edge joins the two nodes
    std::string resultKey;
};

struct EvalResponse {
    std::vector<std::string> matchedNodeIds;
    std::optional<std::vector<std::string>> matchedEdgeIds;
    std::string finalResultKey;
    std::optional<ResultEntry> finalResult;
    std::optional<std::vector<TraceStep>> trace;
};

inline auto describe(GraphMeta*) {
    return json::record<GraphMeta>(
        "GraphMeta", json::field("key", &GraphMeta::key), json::field("name", &GraphMeta::name),
        json::field("description", &GraphMeta::description), json::field("version", &GraphMeta::version));
}

inline auto describe(FormOption*) {
    return json::record<FormOption>("FormOption", json::field("label", &FormOption::label),
                                    json::field("value", &FormOption::value),
                                    json::field("tooltip", &FormOption::tooltip, json::omitEmpty));
}

inline auto describe(FormVisibility*) {
    return json::record<FormVisibility>("FormVisibility", json::field("field", &FormVisibility::field),
                                        json::field("value", &FormVisibility::value));
}

inline auto describe(FormItem*) {
    return json::record<FormItem>(
        "FormItem", json::field("type", &FormItem::type), json::field("field", &FormItem::field),
        json::field("label", &FormItem::label), json::field("options", &FormItem::options, json::omitEmpty),
        json::field("default", &FormItem::defaultValue), json::field("visible", &FormItem::visible, json::omitEmpty));
}

inline auto describe(FormSection*) {
    return json::record<FormSection>("FormSection", json::field("title", &FormSection::title),
                                     json::field("items", &FormSection::items));
}

inline auto describe(FormSchema*) {
    return json::record<FormSchema>("FormSchema", json::field("sections", &FormSchema::sections));
}

inline auto describe(GraphNode*) {
    return json::record<GraphNode>("GraphNode", json::field("id", &GraphNode::id),
                                   json::field("label", &GraphNode::label), json::field("type", &GraphNode::type));
}

inline auto describe(GraphEdge*) {
    return json::record<GraphEdge>("GraphEdge", json::field("id", &GraphEdge::id),
                                   json::field("source", &GraphEdge::source), json::field("target", &GraphEdge::target),
                                   json::field("label", &GraphEdge::label, json::omitEmpty),
                                   json::field("type", &GraphEdge::type));
}

inline auto describe(DecisionAction*) {
    return json::record<DecisionAction>("DecisionAction", json::field("nextNodeId", &DecisionAction::nextNodeId),
                                        json::field("resultKey", &DecisionAction::resultKey, json::omitEmpty),
                                        json::field("edgeLabel", &DecisionAction::edgeLabel, json::omitEmpty));
}

inline auto describe(DecisionRule*) {
    return json::record<DecisionRule>("DecisionRule", json::field("when", &DecisionRule::when),
                                      json::field("then", &DecisionRule::then));
}

inline auto describe(ResultEntry*) {
    return json::record<ResultEntry>("ResultEntry", json::field("key", &ResultEntry::key),
                                     json::field("title", &ResultEntry::title),
                                     json::field("content", &ResultEntry::content));
}

inline auto describe(GraphDefinition*) {
    return json::record<GraphDefinition>(
        "GraphDefinition", json::field("meta", &GraphDefinition::meta),
        json::field("formSchema", &GraphDefinition::formSchema), json::field("nodes", &GraphDefinition::nodes),
        json::field("edges", &GraphDefinition::edges), json::field("rules", &GraphDefinition::rules),
        json::field("results", &GraphDefinition::results));
}

inline auto describe(TraceStep*) {
    return json::record<TraceStep>(
        "TraceStep", json::field("nodeId", &TraceStep::nodeId), json::field("nodeLabel", &TraceStep::nodeLabel),
        json::field("ruleIndex", &TraceStep::ruleIndex), json::field("matched", &TraceStep::matched),
        json::field("edgeId", &TraceStep::edgeId), json::field("resultKey", &TraceStep::resultKey, json::omitEmpty));
}

inline auto describe(EvalResponse*) {
    return json::record<EvalResponse>("EvalResponse", json::field("matchedNodeIds", &EvalResponse::matchedNodeIds),
                                      json::field("matchedEdgeIds", &EvalResponse::matchedEdgeIds),
                                      json::field("finalResultKey", &EvalResponse::finalResultKey),
                                      json::field("finalResult", &EvalResponse::finalResult, json::omitEmpty),
                                      json::field("trace", &EvalResponse::trace));
}

}  // namespace torvane::graph
