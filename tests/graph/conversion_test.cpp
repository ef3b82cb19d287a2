/*
 * These tests check how a PK configuration becomes a generic graph definition. A node's type comes
 * from its category and key. Each edge id combines its endpoints with the link's position. An edge
 * takes its label from the first captioned rule leading along it. The form sections become a
 * schema that writes only the members that are set. One test also walks the built graph, to show
 * that a rule takes the edge it labelled.
 */
#include <gtest/gtest.h>

#include "core/json_record.hpp"
#include "graph/pk/definition.hpp"
#include "graph/pk/pk_config.hpp"
#include "graph_helpers.hpp"

using namespace graphtest;
using namespace torvane::graph::pk;
namespace pk = torvane::graph::pk;

namespace {

// Builds a rule whose target kind is "toKey", naming the next node, the result key and the caption
// that may label an edge.
PKDecisionRule toKey(std::map<std::string, json::Value> when, std::string next, std::string resultKey,
                     std::string caption) {
    return PKDecisionRule{std::move(when),
                          PKDecisionTarget{"toKey", std::move(next), std::move(resultKey), std::move(caption)}};
}

}  // namespace

// Categories match case-sensitively, so "circle" falls through to process. Only Circle looks at
// the key, for start and end; Decision and Result ignore it.
TEST(PKConversion, NodeTypesFollowCategoryAndKey) {
    struct Case {
        const char* category;
        const char* key;
        const char* type;
    };
    const Case cases[] = {
        {"Circle", "start", "start"},      {"Circle", "end", "end"},        {"Circle", "middle", "process"},
        {"Decision", "start", "decision"}, {"Decision", "x", "decision"},   {"Result", "anything", "result"},
        {"Result", "end", "result"},       {"Process", "start", "process"}, {"Other", "x", "process"},
        {"circle", "start", "process"},
    };
    for (const auto& c : cases) {
        // Only key and category vary; the title and colour are the same for every case.
        EXPECT_EQ(pk::nodeTypeFor(PKNode{c.key, "t", c.category, "#000000"}), c.type) << c.category << "/" << c.key;
    }
}

TEST(PKConversion, EdgesAreNamedByPositionAndLabelledByTheFirstRule) {
    PKConfig config;
    config.nodes = {{"start", "开始", "Circle", ""},
                    {"d", "D", "Decision", "#AEEACA"},
                    {"r", "R", "Result", "#fff3cd"},
                    {"x", "X", "Process", ""},
                    {"end", "结束", "Circle", ""}};
    // Two links join d and r, and the link captions are never carried over.
    config.links = {{"start", "d", "ignored", "ignored"},
                    {"d", "r", "", ""},
                    {"d", "r", "", ""},
                    {"d", "x", "", ""},
                    {"x", "r", "", ""},
                    {"r", "end", "", ""}};
    config.decisionRules["d"] = {
        toKey({{"k", json::Value("a")}}, "x", "", ""),          // no caption: labels nothing
        toKey({{"k", json::Value("b")}}, "r", "rb", "first"),   // names the first d->r edge
        toKey({{"k", json::Value("c")}}, "r", "rc", "second"),  // same target: leaves it alone
        toKey({}, "nowhere", "", "lost"),                       // no such edge
    };
    config.results["rb"] = PKResult{"B", "PK=b"};

    auto def = pk::BuildDefinition(config);
    struct EdgeRow {
        const char* id;
        const char* label;
        const char* type;
    };
    // An id is edge_<source>_<target>_<index in links>, so the second d->r link, at index 2, is
    // edge_d_r_2. Only the edge that takes a caption becomes type condition; the rest are default.
    const EdgeRow want[] = {
        {"edge_start_d_0", "", "default"}, {"edge_d_r_1", "first", "condition"}, {"edge_d_r_2", "", "default"},
        {"edge_d_x_3", "", "default"},     {"edge_x_r_4", "", "default"},        {"edge_r_end_5", "", "default"},
    };
    ASSERT_EQ(def.edges.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(def.edges[i].id, want[i].id);
        EXPECT_EQ(def.edges[i].label, want[i].label) << want[i].id;
        EXPECT_EQ(def.edges[i].type, want[i].type) << want[i].id;
    }
    // Nodes keep the configuration's order, so index 2 is r, a Result.
    EXPECT_EQ(def.nodes[2].type, "result");
    EXPECT_EQ(def.results.at("rb").key, "rb");
    // The converted rule keeps both the caption as its edge label and its result key.
    EXPECT_EQ(def.rules.at("d").at(1).then.edgeLabel, "first");
    EXPECT_EQ(def.rules.at("d").at(1).then.resultKey, "rb");
    EXPECT_EQ(def.meta.key, "pk");

    // It walks as built: rule 1 takes the first of the two d->r edges.
    auto r = evaluate(def, input(R"({"k":"b"})"));
    // With k=b, rule 0 (k=a) fails and rule 1 matches, taking edge_d_r_1 with key rb. r then
    // follows its only link to end.
    EXPECT_EQ(r.matchedNodeIds, (std::vector<std::string>{"start", "d", "r", "end"}));
    EXPECT_EQ(steps(r), (std::vector<Step>{{"d", 1, "edge_d_r_1", "rb"}}));
    EXPECT_EQ(r.finalResult->title, "B");
}

TEST(PKConversion, FormKeepsOptionsOnlyWhenThereAreAny) {
    std::vector<PKConfigSection> sections = {
        {"S",
         {
             PKConfigItem{"checkbox", "c", "C", {}, json::Value(false), std::nullopt},
             PKConfigItem{"select",
                          "s",
                          "Sel",
                          {{"空", "", ""}, {"A", "a", "tip"}},
                          json::Value(""),
                          PKVisibility{"c", json::Value(true)}},
             PKConfigItem{"select", "n", "Unset", {}, json::Value(), std::nullopt},
         }},
        {"Empty", {}},
    };
    // Options are written only when there are any, and a tooltip only when it is non-empty; the
    // "空" option has none. visible appears only when set, a null default is still written, and an
    // empty section keeps an empty items list.
    torvane::graph::FormSchema schema{pk::transformFormSchema(sections)};
    EXPECT_EQ(json::toJson(schema),
              R"({"sections":[{"title":"S","items":[)"
              R"({"type":"checkbox","field":"c","label":"C","default":false},)"
              R"({"type":"select","field":"s","label":"Sel","options":[{"label":"空","value":""},)"
              R"({"label":"A","value":"a","tooltip":"tip"}],"default":"","visible":{"field":"c","value":true}},)"
              R"({"type":"select","field":"n","label":"Unset","default":null}]},)"
              R"({"title":"Empty","items":[]}]})");
}
