/*
 * Exercises the decision-graph evaluator on graphs written inline with the graphtest builders.
 * Each test fills a GraphDefinition with nodes, edges, per-node rule lists and result entries and
 * runs it, usually through the evaluate helper. It calls GenericEvaluator::Evaluate directly when
 * an error or a reused evaluator is under test. The checks cover the visited node ids, the taken
 * edge ids and the decision trace. The walk begins at a start node, follows the first outgoing
 * edge of plain nodes, takes the first matching rule at decision nodes, and stops at an end node,
 * at a dead end or after 100 transitions.
 */
#include <gtest/gtest.h>

#include "core/json_record.hpp"
#include "graph_helpers.hpp"

using namespace graphtest;
using Ids = std::vector<std::string>;

// Condition and input values are compared as texts, so a type matters only through how it prints.
// The condition "1e+06" holds for input 1000000 because the number prints that way, and "1000000"
// fails against it. A list condition holds when one element's text equals the input's text, so
// ["scenic","travel"] accepts "travel" but not the whole list, whose text is "[scenic travel]".
TEST(MatchRule, ComparesTheTextOfValues) {
    struct Case {
        const char* when;
        const char* input;
        bool matches;
    };
    // Conditions are decoded from their canonical JSON form, and inputs are decoded through
    // EvalInput with numbers as doubles.
    const Case cases[] = {
        {R"({})", R"({})", true},
        {R"({})", R"({"a":"x"})", true},
        // A missing field fails even an expected empty string; a present one matches it.
        {R"({"a":""})", R"({})", false},
        {R"({"a":""})", R"({"a":""})", true},
        {R"({"a":""})", R"({"b":""})", false},
        // Null is present, and its text is "<nil>".
        {R"({"a":""})", R"({"a":null})", false},
        {R"({"a":null})", R"({"a":null})", true},
        {R"({"a":"<nil>"})", R"({"a":null})", true},
        // Booleans and their texts are interchangeable; case is not.
        {R"({"a":true})", R"({"a":true})", true},
        {R"({"a":true})", R"({"a":"true"})", true},
        {R"({"a":"true"})", R"({"a":true})", true},
        {R"({"a":"true"})", R"({"a":"true"})", true},
        {R"({"a":true})", R"({"a":false})", false},
        {R"({"a":false})", R"({"a":"false"})", true},
        {R"({"a":true})", R"({"a":"True"})", false},
        {R"({"a":"direct"})", R"({"a":"Direct"})", false},
        // Numbers by their shortest text, exponent form from one million.
        {R"({"a":"1"})", R"({"a":1})", true},
        {R"({"a":1})", R"({"a":"1"})", true},
        {R"({"a":"1.5"})", R"({"a":1.5})", true},
        {R"({"a":"1e+06"})", R"({"a":1000000})", true},
        {R"({"a":"1000000"})", R"({"a":1000000})", false},
        {R"({"a":"0.0001"})", R"({"a":0.0001})", true},
        {R"({"a":"1e-05"})", R"({"a":0.00001})", true},
        // A list means any one of its elements; an empty list never holds.
        {R"({"a":["scenic","travel"]})", R"({"a":"travel"})", true},
        {R"({"a":["scenic","travel"]})", R"({"a":"scenic"})", true},
        {R"({"a":["scenic","travel"]})", R"({"a":"scen"})", false},
        {R"({"a":["scenic","travel"]})", R"({"a":"Travel"})", false},
        {R"({"a":["scenic","travel"]})", R"({"a":["scenic","travel"]})", false},
        {R"({"a":[]})", R"({"a":""})", false},
        {R"({"a":["true"]})", R"({"a":true})", true},
        {R"({"a":["1"]})", R"({"a":1})", true},
        // Lists and maps in the input compare by their text too.
        {R"({"a":"[x y]"})", R"({"a":["x","y"]})", true},
        {R"({"a":"map[k:v]"})", R"({"a":{"k":"v"}})", true},
        // Every condition must hold.
        {R"({"a":"x","b":true})", R"({"a":"x","b":true})", true},
        {R"({"a":"x","b":true})", R"({"a":"x","b":false})", false},
        {R"({"a":"x","b":true})", R"({"a":"x"})", false},
    };
    // Streaming both texts names the failing row, which the shared expectation line alone would
    // not.
    for (const auto& c : cases) {
        EXPECT_EQ(matchRule(conditions(c.when), input(c.input)), c.matches) << c.when << " against " << c.input;
    }
}

// A lone start node takes no edge and runs no decision, so matchedEdgeIds and trace stay unset and
// are written as null. finalResultKey stays empty, and the unset finalResult is absent from the
// JSON altogether.
TEST(GenericEvaluator, StartNodeAloneGivesNullEdgesAndTrace) {
    GraphDefinition def;
    def.nodes = {node("s", "start")};
    auto r = evaluate(def);
    EXPECT_EQ(r.matchedNodeIds, Ids{"s"});
    EXPECT_FALSE(r.matchedEdgeIds.has_value());
    EXPECT_FALSE(r.trace.has_value());
    EXPECT_EQ(r.finalResultKey, "");
    EXPECT_EQ(json::toJson(r), R"({"matchedNodeIds":["s"],"matchedEdgeIds":null,"finalResultKey":"","trace":null})");
}

// All four graphs fail with the same fixed message. The last row shows that only the first node
// typed "start" is considered: its empty id counts as no start, and the valid s2 after it is never
// tried.
TEST(GenericEvaluator, MissingOrNamelessStartIsAnError) {
    struct Case {
        const char* name;
        std::vector<GraphNode> nodes;
    };
    const Case cases[] = {
        {"no nodes", {}},
        {"no start", {node("a", "process"), node("e", "end")}},
        {"type is case-sensitive", {node("s", "Start")}},
        {"first start has no id", {node("", "start"), node("s2", "start")}},
    };
    for (const auto& c : cases) {
        GraphDefinition def;
        def.nodes = c.nodes;
        // Built here rather than through evaluate(), which records a test failure whenever
        // Evaluate returns an error.
        GenericEvaluator evaluator(std::make_shared<const GraphDefinition>(def));
        auto r = evaluator.Evaluate({});
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().text(), "no start node found") << c.name;
    }
}

// The first node typed "start" wins, so s1 is used over s2. A plain node takes its first outgoing
// edge in edge order, so s1 takes e1 over e2. Reaching the end node stops the walk even though e5
// leads back to s1, which gives the path s1, a, p, e over e1, e3, e4.
TEST(GenericEvaluator, PlainNodesFollowTheirFirstEdge) {
    GraphDefinition def;
    // The second start node and the second edge out of s1 are never used.
    def.nodes = {node("p", "process"), node("s1", "start"), node("s2", "start"),
                 node("a", "result"),  node("b", "result"), node("e", "end")};
    def.edges = {edge("e0", "s2", "b"), edge("e1", "s1", "a"), edge("e2", "s1", "b"),
                 edge("e3", "a", "p"),  edge("e4", "p", "e"),  edge("e5", "e", "s1")};
    auto r = evaluate(def);
    EXPECT_EQ(r.matchedNodeIds, (Ids{"s1", "a", "p", "e"}));
    EXPECT_EQ(edgesOf(r), (Ids{"e1", "e3", "e4"}));
    EXPECT_FALSE(r.trace.has_value());
}

// Trace steps are written as {node, rule index, edge id, result key}.
TEST(GenericEvaluator, WalkStopsWhereItCannotContinue) {
    struct Case {
        const char* name;
        GraphDefinition def;
        const char* input;
        Ids nodes;
        Ids edges;
        std::vector<Step> trace;
    };
    // Rules default to none, which is how a decision node without a rule entry is built.
    auto make = [](std::vector<GraphNode> nodes, std::vector<GraphEdge> edges,
                   std::map<std::string, std::vector<DecisionRule>> rules = {}) {
        GraphDefinition def;
        def.nodes = std::move(nodes);
        def.edges = std::move(edges);
        def.rules = std::move(rules);
        return def;
    };
    // A rule to e with no d-to-e edge still appends e and stops there as an end node, but it
    // records no edge id, and the step's edge id is empty. A rule with an empty next id records
    // its step and stops. For a repeated id the later node wins, so x acts as a process node and
    // follows e1.
    const Case cases[] = {
        {"an id naming no node still ends the path",
         make({node("s", "start")}, {edge("e0", "s", "ghost")}),
         "{}",
         {"s", "ghost"},
         {"e0"},
         {}},
        {"a plain node without outgoing edges",
         make({node("s", "start"), node("p", "process")}, {edge("e0", "s", "p")}),
         "{}",
         {"s", "p"},
         {"e0"},
         {}},
        {"a type the walk does not name is followed like a plain node",
         make({node("s", "start"), node("x", "mystery"), node("e", "end")},
              {edge("e0", "s", "x"), edge("e1", "x", "e")}),
         "{}",
         {"s", "x", "e"},
         {"e0", "e1"},
         {}},
        {"a decision node without rules",
         make({node("s", "start"), node("d", "decision")}, {edge("e0", "s", "d")}),
         "{}",
         {"s", "d"},
         {"e0"},
         {}},
        {"a decision node with an empty rule list",
         make({node("s", "start"), node("d", "decision")}, {edge("e0", "s", "d")}, {{"d", {}}}),
         "{}",
         {"s", "d"},
         {"e0"},
         {}},
        {"no rule matches: no trace step",
         make({node("s", "start"), node("d", "decision"), node("e", "end")},
              {edge("e0", "s", "d"), edge("e1", "d", "e")}, {{"d", {rule(conditions(R"({"k":"x"})"), "e")}}}),
         R"({"k":"y"})",
         {"s", "d"},
         {"e0"},
         {}},
        {"an empty next id ends the walk after its step",
         make({node("s", "start"), node("d", "decision")}, {edge("e0", "s", "d")}, {{"d", {rule({}, "", "r")}}}),
         "{}",
         {"s", "d"},
         {"e0"},
         {{"d", 0, "", "r"}}},
        {"a rule to a node with no edge between them",
         make({node("s", "start"), node("d", "decision"), node("e", "end")}, {edge("e0", "s", "d")},
              {{"d", {rule({}, "e")}}}),
         "{}",
         {"s", "d", "e"},
         {"e0"},
         {{"d", 0, "", ""}}},
        {"an edge in the other direction does not count",
         make({node("s", "start"), node("d", "decision"), node("e", "end")},
              {edge("e0", "s", "d"), edge("e1", "e", "d")}, {{"d", {rule({}, "e")}}}),
         "{}",
         {"s", "d", "e"},
         {"e0"},
         {{"d", 0, "", ""}}},
        {"a later node with the same id replaces the earlier one",
         make({node("s", "start"), node("x", "end"), node("x", "process"), node("e", "end")},
              {edge("e0", "s", "x"), edge("e1", "x", "e")}),
         "{}",
         {"s", "x", "e"},
         {"e0", "e1"},
         {}},
    };
    for (const auto& c : cases) {
        auto r = evaluate(c.def, input(c.input));
        EXPECT_EQ(r.matchedNodeIds, c.nodes) << c.name;
        EXPECT_EQ(edgesOf(r), c.edges) << c.name;
        // In every row a list is unset exactly when nothing was recorded, so a present but empty
        // list would fail here.
        EXPECT_EQ(r.matchedEdgeIds.has_value(), !c.edges.empty()) << c.name;
        EXPECT_EQ(steps(r), c.trace) << c.name;
        EXPECT_EQ(r.trace.has_value(), !c.trace.empty()) << c.name;
    }
}

// The step records the node label, the rule index, the edge joining d to the chosen node (found by
// source and target, here e1), the rule's result key and matched set to true. finalResult is
// looked up in def.results by that key.
TEST(GenericEvaluator, DecisionsTakeTheirFirstMatchingRule) {
    GraphDefinition def;
    def.nodes = {node("s", "start"), node("d", "decision", "选择"), node("a", "result"), node("b", "result"),
                 node("e", "end")};
    def.edges = {edge("e0", "s", "d"), edge("e1", "d", "a"), edge("e2", "d", "b"), edge("e3", "a", "e"),
                 edge("e4", "b", "e")};
    // The empty first rule wins whatever the later rules say.
    def.rules["d"] = {rule({}, "a", "first"), rule(conditions(R"({"k":"b"})"), "b", "second")};
    // Only "first" gets an entry, holding its key, title and content.
    def.results["first"] = ResultEntry{"first", "第一", "PK=one"};
    auto r = evaluate(def, input(R"({"k":"b"})"));
    EXPECT_EQ(r.matchedNodeIds, (Ids{"s", "d", "a", "e"}));
    EXPECT_EQ(edgesOf(r), (Ids{"e0", "e1", "e3"}));
    ASSERT_TRUE(r.trace.has_value());
    ASSERT_EQ(r.trace->size(), 1u);
    const TraceStep& step = r.trace->front();
    EXPECT_EQ(step.nodeId, "d");
    EXPECT_EQ(step.nodeLabel, "选择");
    EXPECT_EQ(step.ruleIndex, 0);
    EXPECT_TRUE(step.matched);
    EXPECT_EQ(step.edgeId, "e1");
    EXPECT_EQ(step.resultKey, "first");
    EXPECT_EQ(r.finalResultKey, "first");
    ASSERT_TRUE(r.finalResult.has_value());
    EXPECT_EQ(r.finalResult->title, "第一");
    EXPECT_EQ(r.finalResult->content, "PK=one");

    // With the catch-all last, the specific rule gets its turn.
    def.rules["d"] = {rule(conditions(R"({"k":"b"})"), "b", "second"), rule({}, "a", "first")};
    // With k:b now first and matching, d goes to b over e2 and the key becomes "second".
    r = evaluate(def, input(R"({"k":"b"})"));
    EXPECT_EQ(r.matchedNodeIds, (Ids{"s", "d", "b", "e"}));
    EXPECT_EQ(steps(r), (std::vector<Step>{{"d", 0, "e2", "second"}}));
    EXPECT_EQ(r.finalResultKey, "second");
    EXPECT_FALSE(r.finalResult.has_value());  // the key has no entry
    // An unset finalResult leaves no member in the JSON, unlike the null written for unset edges
    // and trace.
    EXPECT_EQ(json::toJson(r).find("finalResult\":"), std::string::npos);
}

// When two edges join the same nodes, both the edge list and the trace step name the first in edge
// order.
TEST(GenericEvaluator, SamePairOfNodesReportsTheFirstEdge) {
    GraphDefinition def;
    def.nodes = {node("s", "start"), node("d", "decision"), node("e", "end")};
    def.edges = {edge("e0", "s", "d"), edge("first", "d", "e"), edge("second", "d", "e")};
    def.rules["d"] = {rule({}, "e")};
    auto r = evaluate(def);
    EXPECT_EQ(edgesOf(r), (Ids{"e0", "first"}));
    EXPECT_EQ(steps(r), (std::vector<Step>{{"d", 0, "first", ""}}));
}

// Each non-empty result key replaces finalResultKey: d1 sets early and d2 sets late. d3's empty
// key leaves late in place, so finalResult is the Late entry.
TEST(GenericEvaluator, LaterResultKeysWinAndEmptyOnesKeepTheEarlier) {
    GraphDefinition def;
    def.nodes = {node("s", "start"), node("d1", "decision"), node("d2", "decision"), node("d3", "decision"),
                 node("e", "end")};
    def.edges = {edge("e0", "s", "d1"), edge("e1", "d1", "d2"), edge("e2", "d2", "d3"), edge("e3", "d3", "e")};
    def.rules["d1"] = {rule({}, "d2", "early")};
    def.rules["d2"] = {rule({}, "d3", "late")};
    def.rules["d3"] = {rule({}, "e")};
    def.results["early"] = ResultEntry{"early", "Early", ""};
    def.results["late"] = ResultEntry{"late", "Late", ""};
    auto r = evaluate(def);
    EXPECT_EQ(r.matchedNodeIds, (Ids{"s", "d1", "d2", "d3", "e"}));
    EXPECT_EQ(steps(r), (std::vector<Step>{{"d1", 0, "e1", "early"}, {"d2", 0, "e2", "late"}, {"d3", 0, "e3", ""}}));
    EXPECT_EQ(r.finalResultKey, "late");
    ASSERT_TRUE(r.finalResult.has_value());
    EXPECT_EQ(r.finalResult->title, "Late");
}

// Each run allows 100 transitions, giving 101 node ids and 100 edge ids. b's first edge is ba, so
// e is never reached and the path alternates: odd indexes hold a and even ones b. The 100th edge,
// taken from a at index 99, is therefore ab.
TEST(GenericEvaluator, CycleEndsAfterTheStepLimit) {
    GraphDefinition def;
    def.nodes = {node("s", "start"), node("a", "process"), node("b", "process"), node("e", "end")};
    def.edges = {edge("e0", "s", "a"), edge("ab", "a", "b"), edge("ba", "b", "a"), edge("be", "b", "e")};
    auto r = evaluate(def);
    ASSERT_EQ(r.matchedNodeIds.size(), 101u);
    EXPECT_EQ(r.matchedNodeIds.front(), "s");
    // 100 transitions: s->a, then a and b alternate; the last id is never examined.
    EXPECT_EQ(r.matchedNodeIds[1], "a");
    EXPECT_EQ(r.matchedNodeIds[2], "b");
    EXPECT_EQ(r.matchedNodeIds[100], "b");
    ASSERT_TRUE(r.matchedEdgeIds.has_value());
    EXPECT_EQ(r.matchedEdgeIds->size(), 100u);
    EXPECT_EQ(r.matchedEdgeIds->back(), "ab");

    // A decision loop is cut the same way and keeps one trace step per pass.
    GraphDefinition loop;
    loop.nodes = {node("s", "start"), node("d", "decision")};
    loop.edges = {edge("e0", "s", "d"), edge("dd", "d", "d")};
    loop.rules["d"] = {rule({}, "d", "again")};
    r = evaluate(loop);
    EXPECT_EQ(r.matchedNodeIds.size(), 101u);
    ASSERT_TRUE(r.trace.has_value());
    EXPECT_EQ(r.trace->size(), 99u);
    EXPECT_EQ(r.finalResultKey, "again");
}

// The first rule names a field the input lacks and fails. The second expects true and matches the
// string "true", so the step reports rule index 1.
TEST(GenericEvaluator, InputIsOnlyRead) {
    GraphDefinition def;
    def.nodes = {node("s", "start"), node("d", "decision"), node("e", "end")};
    def.edges = {edge("e0", "s", "d"), edge("e1", "d", "e")};
    def.rules["d"] = {rule(conditions(R"({"missing":"x"})"), "e"), rule(conditions(R"({"k":true})"), "e")};
    auto in = input(R"({"k":"true","n":1.5})");
    auto before = json::toJson(in);
    GenericEvaluator evaluator(std::make_shared<const GraphDefinition>(def));
    auto first = evaluator.Evaluate(in);
    auto second = evaluator.Evaluate(in);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(json::toJson(in), before);
    EXPECT_EQ(json::toJson(*first), json::toJson(*second));
    EXPECT_EQ(steps(*first), (std::vector<Step>{{"d", 1, "e1", ""}}));
}
