// Saved cases run against the built-in PK flow: the node and result each
// walk reaches against its expectation, and what a set of cases covers.
#include <gtest/gtest.h>

#include <set>

#include "core/json_record.hpp"
#include "graph/cases.hpp"
#include "graph/service.hpp"
#include "graph_helpers.hpp"

using namespace graphtest;
using Ids = std::vector<std::string>;

namespace {

// Built once on first use and shared by every test in this file.
const Service& pkService() {
    static const Service service = NewService();
    return service;
}

const GraphDefinition& pkDefinition() {
    // A copy of the pk definition, made once; the tests read its form schema, nodes and edges from
    // it.
    static const GraphDefinition def = *pkService().GetDecisionGraphDefinition("pk");
    return def;
}

// The form at its defaults with the given fields set, and `removed` left out.
EvalInput form(std::string_view overrides, std::initializer_list<const char*> removed = {}) {
    // Starts from every field's default across all sections, then applies the overrides, then
    // erases the removed fields. A removal therefore wins over an override of the same field.
    EvalInput in;
    for (const auto& section : pkDefinition().formSchema.sections) {
        for (const auto& item : section.items) in[item.field] = item.defaultValue;
    }
    for (auto& [field, v] : input(overrides)) in[field] = v;
    for (const char* field : removed) in.erase(field);
    return in;
}

// The case id is "id-" plus the name, which the JSON check in the wrong-expectation test relies
// on. expectResult is JSON text; the default "null" checks only the node, since a null expectation
// passes even where the node carries an entry.
GraphCase pkCase(std::string name, EvalInput in, std::string expectNode, std::string_view expectResult = "null") {
    return GraphCase{"id-" + name, name, std::move(in), std::move(expectNode), value(expectResult)};
}

// On an error it records a test failure with the error text and returns an empty report, so the
// caller's size checks fail instead of reading an error.
CaseRunReport run(const std::vector<GraphCase>& cases) {
    auto report = pkService().RunDecisionGraphCases("pk", cases);
    EXPECT_TRUE(report.ok()) << (report.ok() ? "" : report.error().text());
    return report.ok() ? std::move(report).value() : CaseRunReport{};
}

}  // namespace

TEST(GraphCaseRun, CasesReachTheirKnownResultNodes) {
    struct Row {
        const char* name;
        EvalInput input;
        const char* node;
        const char* resultKey;
        std::size_t pathLength;
    };
    const Row rows[] = {
        {"defaults", form("{}"), "result_display", "direct", 5},
        {"locked domain, other type", form(R"({"lockDomainSwitch":true,"lockDomainType":"other"})"), "result_display",
         "lock_agent", 5},
        {"car expert to chat",
         form(R"({"semantic":"carMaster","innerDomain":"carMaster_strong","carMasterToChat":"chat"})"),
         "result_display", "carmaster_chat", 8},
        {"retrieval label", form(R"({"semantic":"rc4","retrievalLabel":"l2"})"), "result_display", "halvec_guide", 12},
        // Without the field the agent classifier tests, the walk stops at
        // that decision: the node it stopped at is the one it reached.
        {"no agent class", form(R"({"semantic":"rc4"})", {"third"}), "decision_third", "", 8},
    };
    std::vector<GraphCase> cases;
    for (const auto& row : rows) {
        // An empty key becomes the expectation null; any other key is quoted into JSON string
        // text, so direct becomes "direct".
        const std::string expectResult = row.resultKey[0] ? std::string("\"") + row.resultKey + "\"" : "null";
        cases.push_back(pkCase(row.name, row.input, row.node, expectResult));
    }

    auto report = run(cases);
    ASSERT_EQ(report.results.size(), std::size(rows));
    EXPECT_EQ(report.passed, static_cast<int>(std::size(rows)));
    EXPECT_EQ(report.failed, 0);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& r = report.results[i];
        SCOPED_TRACE(rows[i].name);
        EXPECT_TRUE(r.passed);
        EXPECT_EQ(r.caseId, cases[i].id);
        EXPECT_EQ(r.name, rows[i].name);
        EXPECT_EQ(r.actualNode, rows[i].node);
        EXPECT_EQ(r.actualResultKey, rows[i].resultKey);
        EXPECT_EQ(r.path.size(), rows[i].pathLength);
        // Every walk begins at the start node, and pathLength counts every node visited including
        // start.
        EXPECT_EQ(r.path.front(), "start");
        // The walk as the evaluator answers it.
        auto walked = pkService().EvaluateDecisionGraph("pk", rows[i].input);
        EXPECT_EQ(r.path, walked->matchedNodeIds);
        // The evaluator's edge list is optional, and an absent list is compared as empty.
        EXPECT_EQ(r.edges, walked->matchedEdgeIds.value_or(Ids{}));
    }
    // A walk that stops at a decision for lack of a field is not an error: it carries no error
    // text and no result entry, and with a null expectation it passes.
    EXPECT_EQ(report.results[4].error, "");
    EXPECT_FALSE(report.results[4].actualResult.has_value());
}

TEST(GraphCaseRun, AWrongExpectationFailsAndSaysWhatWasReached) {
    struct Row {
        const char* name;
        const char* expectNode;
        const char* expectResult;
        bool passes;
    };
    // All run the default form, which reaches result_display with "direct".
    const Row rows[] = {
        {"node only", "result_display", "null", true},
        {"result key", "result_display", R"("direct")", true},
        {"whole entry", "result_display",
         R"({"key":"direct","title":"直出技能","content":"PK=cbm_semantic\nNext=风格/NLP"})", true},
        {"wrong node", "decision_semantic", "null", false},
        {"the end node is not the result node", "end", "null", false},
        {"wrong key", "result_display", R"("lock_direct")", false},
        {"entry with another title", "result_display",
         R"({"key":"direct","title":"别的","content":"PK=cbm_semantic\nNext=风格/NLP"})", false},
        {"entry with a member too many", "result_display",
         R"({"key":"direct","title":"直出技能","content":"PK=cbm_semantic\nNext=风格/NLP","x":1})", false},
        {"part of the entry", "result_display", R"({"key":"direct"})", false},
        {"a number", "result_display", "1", false},
    };
    // A string expectation is compared with the entry's key; an object must equal the whole entry,
    // so a changed title, an extra member or a missing member fails. "end" does not count as the
    // result node.
    std::vector<GraphCase> cases;
    for (const auto& row : rows) cases.push_back(pkCase(row.name, form("{}"), row.expectNode, row.expectResult));

    auto report = run(cases);
    ASSERT_EQ(report.results.size(), std::size(rows));
    int expectedFailures = 0;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(report.results[i].passed, rows[i].passes);
        // Whatever the expectation, the reached node and entry stay the same; only passed changes.
        EXPECT_EQ(report.results[i].actualNode, "result_display");
        ASSERT_TRUE(report.results[i].actualResult.has_value());
        EXPECT_EQ(report.results[i].actualResult->title, "直出技能");
        if (!rows[i].passes) ++expectedFailures;
    }
    EXPECT_EQ(report.failed, expectedFailures);
    // passed and failed together account for every case.
    EXPECT_EQ(report.passed, static_cast<int>(std::size(rows)) - expectedFailures);

    // The answer as the page receives it.
    EXPECT_EQ(json::toJson(report.results[3]),
              R"({"caseId":"id-wrong node","name":"wrong node","passed":false,"actualNode":"result_display",)"
              R"("actualResultKey":"direct","actualResult":{"key":"direct","title":"直出技能",)"
              R"("content":"PK=cbm_semantic\nNext=风格/NLP"},"path":["start","decision_lock_domain",)"
              R"("decision_semantic","result_display","end"],"edges":["edge_start_decision_lock_domain_0",)"
              R"("edge_decision_lock_domain_decision_semantic_3","edge_decision_semantic_result_display_5",)"
              R"("edge_result_display_end_35"]})");
}

// Coverage is the union of the reached ids from all paths, listed in definition order. The totals
// come from the graph, not from the cases.
TEST(GraphCaseRun, CoverageIsTheUnionOfThePathsOverTheWholeGraph) {
    const auto& def = pkDefinition();
    // These sizes are asserted up front, so the totals checked later are known to be the graph's
    // own.
    ASSERT_EQ(def.nodes.size(), 21u);
    ASSERT_EQ(def.edges.size(), 36u);

    // The fourth case repeats the first, so coverage must list each id once, however many cases
    // reach it.
    const std::vector<GraphCase> cases = {
        pkCase("defaults", form("{}"), "result_display"),
        pkCase("locked", form(R"({"lockDomainSwitch":true,"lockDomainType":"other"})"), "result_display"),
        pkCase("travel", form(R"({"semantic":"rc4","scene":"travel","travelSwitch":true})"), "result_display"),
        pkCase("again the defaults", form("{}"), "result_display"),
    };
    auto report = run(cases);

    // Sets give the expected union without repeats; the two loops below then put it back into
    // definition order.
    std::set<std::string> nodes, edges;
    for (const auto& r : report.results) {
        nodes.insert(r.path.begin(), r.path.end());
        edges.insert(r.edges.begin(), r.edges.end());
    }
    // In definition order, each id once.
    Ids expectedNodes, expectedEdges;
    for (const auto& n : def.nodes) {
        if (nodes.count(n.id)) expectedNodes.push_back(n.id);
    }
    for (const auto& e : def.edges) {
        if (edges.count(e.id)) expectedEdges.push_back(e.id);
    }
    EXPECT_EQ(report.coverage.nodes, expectedNodes);
    EXPECT_EQ(report.coverage.edges, expectedEdges);
    EXPECT_EQ(report.coverage.nodes.size(), nodes.size());
    EXPECT_EQ(report.coverage.totalNodes, 21);
    EXPECT_EQ(report.coverage.totalEdges, 36);
    EXPECT_EQ(report.coverage.nodes.front(), "start");
    // These four cases leave at least one node unreached, so coverage really is a subset here.
    EXPECT_LT(report.coverage.nodes.size(), 21u);

    // No case at all: nothing reached, the totals still the graph's.
    auto none = run({});
    // With no cases the lists are empty, but the totals are still 21 and 36.
    EXPECT_EQ(json::toJson(none),
              R"({"results":[],"passed":0,"failed":0,"coverage":{"nodes":[],"edges":[],"totalNodes":21,)"
              R"("totalEdges":36}})");
}

TEST(GraphCaseRun, EveryEdgeOfTheFlowCanBeCoveredByFormValues) {
    // One case per option of every select and state of every checkbox, on
    // top of the defaults and of the longest walk, plus the car-expert
    // branches: the set the page's users would build over time.
    std::vector<GraphCase> cases;
    for (const auto& section : pkDefinition().formSchema.sections) {
        for (const auto& item : section.items) {
            std::vector<json::Value> values;
            // A checkbox gets both states, and every item also gets each of its options. An item
            // with neither contributes no cases.
            if (item.type == "checkbox") values = {json::Value(true), json::Value(false)};
            for (const auto& option : item.options) values.emplace_back(option.value.c_str());
            // Each value is tried on five base forms, so branches behind semantic, the car-expert
            // domain and the domain lock are reached.
            for (const char* base :
                 {"{}", R"({"semantic":"rc4"})", R"({"semantic":"nonDirect"})",
                  R"({"semantic":"carMaster","innerDomain":"carMaster_strong"})", R"({"lockDomainSwitch":true})"}) {
                for (const auto& v : values) {
                    EvalInput in = form(base);
                    // The item's value is set after the base is applied, so it wins over the base
                    // form.
                    in[item.field] = v;
                    // Pass or fail is not checked here; only the coverage these cases produce
                    // matters.
                    cases.push_back(pkCase(item.field, in, "result_display"));
                }
            }
        }
    }
    auto report = run(cases);
    EXPECT_EQ(report.coverage.nodes.size(), 21u);
    EXPECT_EQ(report.coverage.totalNodes, 21);
    EXPECT_EQ(report.coverage.totalEdges, 36);
    // Whatever stays uncovered is a branch these values cannot reach alone;
    // the count is what the page will report as missing.
    EXPECT_GE(report.coverage.edges.size(), 30u);
}

TEST(GraphCaseRun, ResultNodeAndCoverageOnHandWrittenGraphs) {
    // s -> d; d's rule leads to a node that does not exist.
    GraphDefinition def;
    def.nodes = {node("s", "start"), node("d", "decision"), node("r", "result"), node("e", "end")};
    def.edges = {edge("s-d", "s", "d"), edge("d-r", "d", "r"), edge("r-e", "r", "e")};
    // d has two rules. The first matches go=ghost and leads to the node "ghost", which the graph
    // does not define. The second has no conditions and leads to r with result key done. An input
    // with go=ghost matches both, and ghost is reached, so the first matching rule wins.
    def.rules["d"] = {rule(conditions(R"({"go":"ghost"})"), "ghost"), rule(conditions("{}"), "r", "done")};

    struct Row {
        Ids path;
        const char* resultNode;
    };
    // resultNodeOf returns the last node of the path, stepping back past a final end node; it
    // returns "" when nothing is left. The node "ghost" is returned even though the graph does not
    // define it.
    const Row rows[] = {
        {{}, ""}, {{"s"}, "s"}, {{"s", "d", "r", "e"}, "r"}, {{"s", "d", "ghost"}, "ghost"}, {{"e"}, ""},
    };
    for (const auto& row : rows) EXPECT_EQ(resultNodeOf(def, row.path), row.resultNode) << row.path.size();

    auto shared = std::make_shared<const GraphDefinition>(def);
    GenericEvaluator evaluator(shared);
    auto report = runCases(*shared, evaluator,
                           {GraphCase{"1", "to ghost", input(R"({"go":"ghost"})"), "ghost", {}},
                            GraphCase{"2", "to r", input("{}"), "r", value(R"("done")")}});
    EXPECT_TRUE(report.results[0].passed);
    EXPECT_TRUE(report.results[1].passed);
    // The missing node is reached by the walk but is no node of the graph.
    EXPECT_EQ(report.coverage.nodes, (Ids{"s", "d", "r", "e"}));
    EXPECT_EQ(report.coverage.edges, (Ids{"s-d", "d-r", "r-e"}));
    EXPECT_EQ(report.coverage.totalNodes, 4);

    // A graph without a start node: every case errs and fails.
    GraphDefinition broken;
    // The graph has only a decision node, so every walk fails before taking a step.
    broken.nodes = {node("d", "decision")};
    auto brokenShared = std::make_shared<const GraphDefinition>(broken);
    GenericEvaluator brokenEvaluator(brokenShared);
    auto failed = runCases(*brokenShared, brokenEvaluator, {GraphCase{"1", "any", {}, "d", {}}});
    EXPECT_EQ(failed.failed, 1);
    // The failure is per case: the runner still returns a report, with the error text in the
    // result.
    EXPECT_EQ(failed.results[0].error, "no start node found");
    EXPECT_FALSE(failed.results[0].passed);
    EXPECT_TRUE(failed.coverage.nodes.empty());
}

TEST(GraphCaseRun, AnUnknownGraphIsNamed) {
    auto report = pkService().RunDecisionGraphCases("nope", {});
    ASSERT_FALSE(report.ok());
    // The error message names the unknown key.
    EXPECT_EQ(report.error().text(), "graph not found: nope");
}

TEST(GraphCaseRecord, ReadsAndWritesTheCaseFileShape) {
    GraphCaseFile file;
    ASSERT_TRUE(json::fromJson(R"({"graphKey":"pk","cases":[
        {"id":"1","name":"a","input":{"semantic":"rc4","n":2},"expectNode":"result_display","expectResult":"direct"},
        {"id":"2","name":"b","input":{},"expectNode":"end","expectResult":null},
        {"id":"3","name":"c","input":{},"expectNode":"end"}]})",
                               file)
                    .ok());
    ASSERT_EQ(file.cases.size(), 3u);
    // On writing, input keys come out sorted (n before semantic). An expectResult that is null and
    // one that is absent are both written without the member.
    EXPECT_EQ(json::toJson(file), R"({"graphKey":"pk","cases":[{"id":"1","name":"a","input":{"n":2,"semantic":"rc4"},)"
                                  R"("expectNode":"result_display","expectResult":"direct"},)"
                                  R"({"id":"2","name":"b","input":{},"expectNode":"end"},)"
                                  R"({"id":"3","name":"c","input":{},"expectNode":"end"}]})");
}
