// The PK decision flow in its configuration form: nodes with categories and
// colours, links, the decision rules of each decision node with their
// targets, the results, and the options of the form that drives the flow.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/json_record.hpp"

namespace torvane::graph::pk {

// Becomes one graph node: key as id, text as label, and a type chosen by nodeTypeFor from the
// category and, for a Circle, the key; the colour is not carried over.
struct PKNode {
    // Links and decision rules refer to nodes by this key.
    std::string key;
    std::string text;
    std::string category;  // "Circle", "Decision", "Process" or "Result"
    std::string color;     // "#rrggbb", or empty
};

// BuildDefinition reads only from and to; an edge's caption comes from the rule that leads along
// it, not from conditionText here.
struct PKLink {
    std::string from;
    std::string to;
    std::string conditionText;
    std::string resultKey;
};

// BuildDefinition copies value as the next node id without consulting type, resultKey as the
// rule's result and conditionText as its edge label.
struct PKDecisionTarget {
    std::string type;  // "toKey": the value names the next node
    std::string value;
    std::string resultKey;
    std::string conditionText;  // caption of the edge the rule takes
};

struct PKDecisionRule {
    // Copied unchanged as the rule's conditions: field name to a string, a boolean or a list of
    // alternatives.
    std::map<std::string, json::Value> when;
    PKDecisionTarget then;
};

// Its key is the map key in PKConfig::results, which BuildDefinition copies into the result entry.
struct PKResult {
    std::string title;
    std::string content;
};

struct PKConfigOption {
    std::string label;
    std::string value;
    std::string tooltip;
};

struct PKVisibility {
    std::string field;
    json::Value value;
};

// Copied field for field into a form item by transformFormSchema.
struct PKConfigItem {
    std::string type;  // "checkbox" or "select"
    std::string field;
    std::string label;
    std::vector<PKConfigOption> options;
    // Written under the name "default" by describe below.
    json::Value defaultValue;
    std::optional<PKVisibility> visible;
};

struct PKConfigSection {
    std::string title;
    std::vector<PKConfigItem> items;
};

struct PKConfigOptions {
    std::vector<PKConfigSection> sections;
};

// Node and link order survive into the definition and matter: a plain node follows the edge of its
// first link, and a second link between the same two nodes never gets a caption.
struct PKConfig {
    std::vector<PKNode> nodes;
    std::vector<PKLink> links;
    // Keys are node keys; each list is tried in order and the first matching rule wins.
    std::map<std::string, std::vector<PKDecisionRule>> decisionRules;
    std::map<std::string, PKResult> results;
    PKConfigOptions configOptions;
};

// A new copy of the built-in flow on every call, so a caller may change its
// copy freely.
PKConfig GetDefaultPKConfig();

// The describe functions give each record its JSON name and each field its key; fields flagged
// json::omitEmpty are the colour, captions, tooltips, options, visibility and result keys.
inline auto describe(PKNode*) {
    return json::record<PKNode>("PKNode", json::field("key", &PKNode::key), json::field("text", &PKNode::text),
                                json::field("category", &PKNode::category),
                                json::field("color", &PKNode::color, json::omitEmpty));
}

inline auto describe(PKLink*) {
    return json::record<PKLink>("PKLink", json::field("from", &PKLink::from), json::field("to", &PKLink::to),
                                json::field("conditionText", &PKLink::conditionText, json::omitEmpty),
                                json::field("resultKey", &PKLink::resultKey, json::omitEmpty));
}

inline auto describe(PKDecisionTarget*) {
    return json::record<PKDecisionTarget>(
        "PKDecisionTarget", json::field("type", &PKDecisionTarget::type),
        json::field("value", &PKDecisionTarget::value),
        json::field("resultKey", &PKDecisionTarget::resultKey, json::omitEmpty),
        json::field("conditionText", &PKDecisionTarget::conditionText, json::omitEmpty));
}

inline auto describe(PKDecisionRule*) {
    return json::record<PKDecisionRule>("PKDecisionRule", json::field("when", &PKDecisionRule::when),
                                        json::field("then", &PKDecisionRule::then));
}

inline auto describe(PKResult*) {
    return json::record<PKResult>("PKResult", json::field("title", &PKResult::title),
                                  json::field("content", &PKResult::content));
}

inline auto describe(PKConfigOption*) {
    return json::record<PKConfigOption>("PKConfigOption", json::field("label", &PKConfigOption::label),
                                        json::field("value", &PKConfigOption::value),
                                        json::field("tooltip", &PKConfigOption::tooltip, json::omitEmpty));
}

inline auto describe(PKVisibility*) {
    return json::record<PKVisibility>("PKVisibility", json::field("field", &PKVisibility::field),
                                      json::field("value", &PKVisibility::value));
}

inline auto describe(PKConfigItem*) {
    return json::record<PKConfigItem>(
        "PKConfigItem", json::field("type", &PKConfigItem::type), json::field("field", &PKConfigItem::field),
        json::field("label", &PKConfigItem::label), json::field("options", &PKConfigItem::options, json::omitEmpty),
        json::field("default", &PKConfigItem::defaultValue),
        json::field("visible", &PKConfigItem::visible, json::omitEmpty));
}

inline auto describe(PKConfigSection*) {
    return json::record<PKConfigSection>("PKConfigSection", json::field("title", &PKConfigSection::title),
                                         json::field("items", &PKConfigSection::items));
}

inline auto describe(PKConfigOptions*) {
    return json::record<PKConfigOptions>("PKConfigOptions", json::field("sections", &PKConfigOptions::sections));
}

// Keys match the member names, so configuration text uses decisionRules and configOptions as
// written.
inline auto describe(PKConfig*) {
    return json::record<PKConfig>(
        "PKConfig", json::field("nodes", &PKConfig::nodes), json::field("links", &PKConfig::links),
        json::field("decisionRules", &PKConfig::decisionRules), json::field("results", &PKConfig::results),
        json::field("configOptions", &PKConfig::configOptions));
}

}  // namespace torvane::graph::pk
