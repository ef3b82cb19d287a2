/*
 * Tests the graph service and the registry beneath it. The Service built by NewService lists only
 * the "pk" graph, puts unknown keys into its error texts, and writes its definition as identical
 * JSON on every call, with members in declared order and map keys sorted. The registry tests build
 * a one-node graph and register it under its meta key as a staticProvider paired with a
 * GenericEvaluator. They then check an empty listing, replacement when a key is registered again,
 * and that evaluator errors pass through.
 */
#include "graph/service.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/json_record.hpp"
#include "graph/registry.hpp"
#include "graph_helpers.hpp"

using namespace graphtest;

namespace {

// The single start node "s" is all GenericEvaluator needs to produce a walk, as the replacement
// test shows when it gets {"s2"} back.
std::shared_ptr<const GraphDefinition> tinyGraph(const std::string& key, const std::string& name) {
    auto def = std::make_shared<GraphDefinition>();
    def->meta = GraphMeta{key, name, "d", "v"};
    def->nodes = {node("s", "start")};
    return def;
}

// The provider and the evaluator are built from the same shared definition and registered under
// def->meta.key, so registering a definition with a key already in use affects both.
void registerGraph(Registry& registry, std::shared_ptr<const GraphDefinition> def) {
    registry.Register(std::make_shared<staticProvider>(def->meta.key, def), std::make_shared<GenericEvaluator>(def));
}

}  // namespace

TEST(GraphService, ListsOnlyThePKFlow) {
    auto service = NewService();
    auto graphs = service.ListDecisionGraphs();
    ASSERT_TRUE(graphs.has_value());
    ASSERT_EQ(graphs->size(), 1u);
    EXPECT_EQ(json::toJson(graphs),
              R"([{"key":"pk","name":"PK 决策流程","description":"Torvane PK 决策流程图","version":"1.0.0"}])");
}

// The "" row shows that an empty key still yields the prefix with nothing after it, and the "PK"
// row shows that keys are compared case-sensitively. Definition lookup and evaluation use
// different prefixes, so each path reports its own failure.
TEST(GraphService, UnknownKeysAreNamedInTheError) {
    auto service = NewService();
    struct Case {
        std::string key;
        std::string definitionError;
        std::string evaluatorError;
    };
    const Case cases[] = {
        {"", "graph not found: ", "evaluator not found: "},
        {"abc", "graph not found: abc", "evaluator not found: abc"},
        {"PK", "graph not found: PK", "evaluator not found: PK"},
    };
    for (const auto& c : cases) {
        auto def = service.GetDecisionGraphDefinition(c.key);
        ASSERT_FALSE(def.ok()) << c.key;
        EXPECT_EQ(def.error().text(), c.definitionError);
        // An empty input is enough, since only the error text for the unknown key is checked.
        auto eval = service.EvaluateDecisionGraph(c.key, {});
        ASSERT_FALSE(eval.ok()) << c.key;
        EXPECT_EQ(eval.error().text(), c.evaluatorError);
    }
}

// Two calls on one service plus a call on a freshly built service, so the JSON depends neither on
// how many calls were made nor on which Service instance answered.
TEST(GraphService, DefinitionJsonIsTheSameOnEveryCall) {
    auto service = NewService();
    auto first = service.GetDecisionGraphDefinition("pk");
    auto second = service.GetDecisionGraphDefinition("pk");
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    const std::string text = json::toJson(*first);
    EXPECT_EQ(text, json::toJson(*second));
    EXPECT_EQ(text, json::toJson(*NewService().GetDecisionGraphDefinition("pk")));

    // Members in declared order; map keys sorted by bytes.
    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed.ok());
    const auto& top = parsed->as_object();
    std::vector<std::string> members;
    for (const auto& m : top) members.emplace_back(m.key());
    EXPECT_EQ(members, (std::vector<std::string>{"meta", "formSchema", "nodes", "edges", "rules", "results"}));
    for (const char* mapName : {"rules", "results"}) {
        std::vector<std::string> keys;
        for (const auto& m : top.at(mapName).as_object()) keys.emplace_back(m.key());
        // std::is_sorted on std::string compares characters as unsigned char, which is the byte
        // order the comment above refers to.
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << mapName;
        EXPECT_FALSE(keys.empty()) << mapName;
    }
    std::vector<std::string> ruleKeys;
    for (const auto& m : top.at("rules").as_object()) ruleKeys.emplace_back(m.key());
    // Pins both ends of the sorted rule keys, so a map written in another order fails even if
    // is_sorted were to pass on a single key.
    EXPECT_EQ(ruleKeys.front(), "decision_car_control");
    EXPECT_EQ(ruleKeys.back(), "decision_travel");
}

// Each fragment is searched for as an exact substring of the whole JSON, so it also pins member
// order, the lack of spaces and which members are left out, such as a checkbox with no options or
// visible member.
TEST(GraphService, DefinitionJsonShapesFormItemsAndEdges) {
    auto def = NewService().GetDecisionGraphDefinition("pk");
    ASSERT_TRUE(def.ok());
    const std::string text = json::toJson(*def);
    struct Case {
        const char* what;
        const char* fragment;
    };
    const Case cases[] = {
        {"a checkbox has neither options nor visibility",
         R"({"type":"checkbox","field":"lockDomainSwitch","label":"开启锁域","default":false})"},
        {"an empty default is the empty string, not null",
         R"("default":"","visible":{"field":"semantic","value":"carMaster"}})"},
        {"an option keeps its empty value", R"({"label":"空（无判断结果）","value":""})"},
        {"a tooltip appears only where set", R"({"label":"非直出技能","value":"nonDirect","tooltip":"mapU, musicX,)"},
        {"a plain edge has no label",
         R"({"id":"edge_start_decision_lock_domain_0","source":"start","target":"decision_lock_domain","type":"default"})"},
        {"a condition edge carries its label",
         R"({"id":"edge_decision_lock_domain_result_display_1","source":"decision_lock_domain","target":"result_display","label":"锁域直出","type":"condition"})"},
        {"a rule without a result leaves it out",
         R"({"when":{"lockDomainSwitch":false},"then":{"nextNodeId":"decision_semantic","edgeLabel":"锁域关闭"}})"},
        {"an empty condition map is an object",
         R"({"when":{},"then":{"nextNodeId":"process_carmaster_rc4","edgeLabel":"JudgeDomain与落域不匹配"}})"},
        {"a list condition",
         R"({"when":{"scene":["scenic","travel"]},"then":{"nextNodeId":"decision_travel","edgeLabel":"旅行相关"}})"},
        {"a result entry",
         R"("denial":{"key":"denial","title":"拒识","content":"PK=cbm_denial\nNext=空NLP\nhistory_invalid=1"})"},
        {"a node label keeps its line feed",
         R"({"id":"result_display","label":"点击高亮路径\n查看处理结果","type":"result"})"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(text.find(c.fragment), std::string::npos) << c.what;
    }
    // Items without options never write an options member at all.
    EXPECT_EQ(text.find(R"("options":[])"), std::string::npos);
    EXPECT_EQ(text.find(R"("options":null)"), std::string::npos);
}

// With nothing registered, ListGraphs returns an empty optional, and serialising that gives null
// rather than an empty array.
TEST(GraphRegistry, EmptyRegistryListsNull) {
    Registry registry;
    EXPECT_FALSE(registry.ListGraphs().has_value());
    EXPECT_EQ(json::toJson(registry.ListGraphs()), "null");
}

// Registering "g" a second time, with another name and start node, replaces both the provider and
// the evaluator: the list stays at two graphs, the name reads "second", and evaluation walks the
// new start node s2.
TEST(GraphRegistry, RegisteringAKeyAgainReplacesThePair) {
    Registry registry;
    registerGraph(registry, tinyGraph("g", "first"));
    registerGraph(registry, tinyGraph("h", "other"));
    // Copies a fresh tiny graph and then changes its start node, so the evaluation result alone
    // shows whether the new evaluator took over.
    auto replacement = std::make_shared<GraphDefinition>(*tinyGraph("g", "second"));
    replacement->nodes = {node("s2", "start")};
    registerGraph(registry, replacement);

    auto graphs = registry.ListGraphs();
    ASSERT_TRUE(graphs.has_value());
    ASSERT_EQ(graphs->size(), 2u);
    auto def = registry.GetDefinition("g");
    ASSERT_TRUE(def.ok());
    EXPECT_EQ(def->meta.name, "second");
    auto eval = registry.Evaluate("g", {});
    ASSERT_TRUE(eval.ok());
    EXPECT_EQ(eval->matchedNodeIds, std::vector<std::string>{"s2"});
}

// A definition whose only node is a process node makes GenericEvaluator fail, and Evaluate hands
// that text back with no prefix added, unlike the not-found errors above.
TEST(GraphRegistry, EvaluatorErrorsPassThroughUnchanged) {
    Registry registry;
    auto def = std::make_shared<GraphDefinition>();
    def->meta.key = "broken";
    def->nodes = {node("p", "process")};
    registerGraph(registry, def);
    auto r = registry.Evaluate("broken", {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "no start node found");
}
