// Walks of the built-in PK flow, as registered by the graph service, with the
// form at its defaults except for the fields each case names.
#include <gtest/gtest.h>

#include "core/json_record.hpp"
#include "graph/service.hpp"
#include "graph_helpers.hpp"

using namespace graphtest;
using Ids = std::vector<std::string>;

namespace {

// One Service for the whole test binary, built by NewService on first use and shared by every
// helper below. It is returned by const reference, so no case can change what the next case sees,
// and a function-local static is initialised only once, even under concurrent first calls.
const Service& pkService() {
    static const Service service = NewService();
    return service;
}

// Every form field at its default, as the page starts out.
EvalInput defaults() {
    auto def = pkService().GetDecisionGraphDefinition("pk");
    // EXPECT_TRUE rather than ASSERT_TRUE, because gtest's ASSERT macros can only be used in
    // functions that return void.
    EXPECT_TRUE(def.ok());
    EvalInput in;
    for (const auto& section : def->formSchema.sections) {
        // Assignment overwrites, so if two items name the same field, the last one in section and
        // item order sets the default.
        for (const auto& item : section.items) in[item.field] = item.defaultValue;
    }
    return in;
}

// Builds a case input in three steps: all defaults, then each field from the overrides text as
// turned into pairs by input(), then the erasures. Removal runs last, so a field that is both
// overridden and removed ends up absent. For example, defaultsWith(R"({"semantic":"rc4"})",
// {"third"}) gives semantic "rc4" and no "third" key at all, which is not the same as "third" set
// to an empty value.
EvalInput defaultsWith(std::string_view overrides, std::initializer_list<const char*> removed = {}) {
    EvalInput in = defaults();
    // Fields the overrides do not name keep their defaults, and a named field that is not in the
    // schema is added as a new key.
    for (auto& [field, v] : input(overrides)) in[field] = v;
    for (const char* field : removed) in.erase(field);
    return in;
}

// Evaluates the "pk" graph and unwraps the result. On error the text is reported through the
// EXPECT, and an empty EvalResponse is returned, so the caller's checks fail against empty fields
// instead of reading a value that is not there.
EvalResponse walk(const EvalInput& in) {
    auto r = pkService().EvaluateDecisionGraph("pk", in);
    // The ternary guards r.error(), which is only called when the result is not ok.
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    // value() is called on std::move(r), the rvalue form, so the response can be moved out of the
    // result.
    return r.ok() ? std::move(r).value() : EvalResponse{};
}

}  // namespace

// With every field at its default, the lock-domain decision takes rule 3 on to the semantic
// decision, and that decision takes rule 2 to result_display with key "direct". Only decision
// nodes get trace steps: start, result_display and end appear in matchedNodeIds but not in steps.
TEST(PKFlowWalk, DefaultsReachDirect) {
    auto r = walk(defaults());
    EXPECT_EQ(r.matchedNodeIds, (Ids{"start", "decision_lock_domain", "decision_semantic", "result_display", "end"}));
    // Four edges for five nodes, one per consecutive pair. The numbers at the end of the ids come
    // from the definition and are compared as plain text.
    EXPECT_EQ(edgesOf(r), (Ids{"edge_start_decision_lock_domain_0", "edge_decision_lock_domain_decision_semantic_3",
                               "edge_decision_semantic_result_display_5", "edge_result_display_end_35"}));
    // Each Step is compared as node id, rule index, edge id and result key. The first step's empty
    // key means its rule only routes on, while the second carries "direct", which agrees with
    // finalResultKey below.
    EXPECT_EQ(steps(r), (std::vector<Step>{
                            {"decision_lock_domain", 3, "edge_decision_lock_domain_decision_semantic_3", ""},
                            {"decision_semantic", 2, "edge_decision_semantic_result_display_5", "direct"},
                        }));
    EXPECT_EQ(r.finalResultKey, "direct");
    // ASSERT stops the test here, so finalResult is never dereferenced when it has no value.
    ASSERT_TRUE(r.finalResult.has_value());
    EXPECT_EQ(r.finalResult->title, "直出技能");

    // The whole answer as the page receives it: member order, the trace step
    // without a result key leaves it out, edge ids are always written.
    EXPECT_EQ(
        json::toJson(r),
        R"({"matchedNodeIds":["start","decision_lock_domain","decision_semantic","result_display","end"],)"
        R"("matchedEdgeIds":["edge_start_decision_lock_domain_0","edge_decision_lock_domain_decision_semantic_3",)"
        R"("edge_decision_semantic_result_display_5","edge_result_display_end_35"],"finalResultKey":"direct",)"
        R"("finalResult":{"key":"direct","title":"直出技能","content":"PK=cbm_semantic\nNext=风格/NLP"},)"
        R"("trace":[{"nodeId":"decision_lock_domain","nodeLabel":"锁域","ruleIndex":3,"matched":true,)"
        R"("edgeId":"edge_decision_lock_domain_decision_semantic_3"},{"nodeId":"decision_semantic",)"
        R"("nodeLabel":"语义","ruleIndex":2,"matched":true,"edgeId":"edge_decision_semantic_result_display_5",)"
        R"("resultKey":"direct"}]})");
}

// Table-driven: each row lays a few fields over the defaults and pins the full node list, edge
// list, trace and final result. Rule indices count from 0 within each decision's own rules, so
// "decision_scene" 3 and "decision_scene" 5 are different rules of the same node.
TEST(PKFlowWalk, FormCombinationsReachTheirResults) {
    struct Case {
        const char* name;
        const char* overrides;
        Ids nodes;
        Ids edges;
        std::vector<Step> trace;
        const char* finalKey;
        const char* finalTitle;
    };
    // Rows to read side by side: with only lockDomainSwitch on, the default lockDomainType takes
    // rule 0 straight to result_display, while "other" takes rule 2 through process_lock_agent, a
    // process node that adds no trace step. A judgeDomain equal to innerDomain matches judge rule
    // 8. An unequal one reaches rule 10, goes via process_carmaster_rc4 and rejoins the same
    // inner-domain-to-knowledge chain that the plain rc4 row walks. The nondirect row loops
    // through process_nondirect_rc4 back into decision_inner_domain. The denial row gives the
    // string "true" and reaches denial rule 0.
    const Case cases[] = {
        {"locked domain, other type",
         R"({"lockDomainSwitch":true,"lockDomainType":"other"})",
         {"start", "decision_lock_domain", "process_lock_agent", "result_display", "end"},
         {"edge_start_decision_lock_domain_0", "edge_decision_lock_domain_process_lock_agent_2",
          "edge_process_lock_agent_result_display_4", "edge_result_display_end_35"},
         {{"decision_lock_domain", 2, "edge_decision_lock_domain_process_lock_agent_2", "lock_agent"}},
         "lock_agent",
         "锁域智能体"},
        {"locked domain, direct type",
         R"({"lockDomainSwitch":true})",
         {"start", "decision_lock_domain", "result_display", "end"},
         {"edge_start_decision_lock_domain_0", "edge_decision_lock_domain_result_display_1",
          "edge_result_display_end_35"},
         {{"decision_lock_domain", 0, "edge_decision_lock_domain_result_display_1", "lock_direct"}},
         "lock_direct",
         "锁域直出技能"},
        {"car expert to chat",
         R"({"semantic":"carMaster","innerDomain":"carMaster_strong","carMasterToChat":"chat"})",
         {"start", "decision_lock_domain", "decision_semantic", "decision_carmaster_judge",
          "decision_carmaster_use_reply", "decision_carmaster_to_chat", "result_display", "end"},
         {"edge_start_decision_lock_domain_0", "edge_decision_lock_domain_decision_semantic_3",
          "edge_decision_semantic_decision_carmaster_judge_7",
          "edge_decision_carmaster_judge_decision_carmaster_use_reply_11",
          "edge_decision_carmaster_use_reply_decision_carmaster_to_chat_13",
          "edge_decision_carmaster_to_chat_result_display_15", "edge_result_display_end_35"},
         {{"decision_lock_domain", 3, "edge_decision_lock_domain_decision_semantic_3", ""},
          {"decision_semantic", 3, "edge_decision_semantic_decision_carmaster_judge_7", ""},
          {"decision_carmaster_judge", 0, "edge_decision_carmaster_judge_decision_carmaster_use_reply_11", ""},
          {"decision_carmaster_use_reply", 0, "edge_decision_carmaster_use_reply_decision_carmaster_to_chat_13", ""},
          {"decision_carmaster_to_chat", 1, "edge_decision_carmaster_to_chat_result_display_15", "carmaster_chat"}},
         "carmaster_chat",
         "CarMaster闲聊"},
        {"judge domain that agrees with the inner domain",
         R"({"semantic":"carMaster","judgeDomain":"carMaster_topic","innerDomain":"carMaster_topic",)"
         R"("carMasterUseReply":"agent"})",
         {"start", "decision_lock_domain", "decision_semantic", "decision_carmaster_judge",
          "decision_carmaster_use_reply", "result_display", "end"},
         {"edge_start_decision_lock_domain_0", "edge_decision_lock_domain_decision_semantic_3",
          "edge_decision_semantic_decision_carmaster_judge_7",
          "edge_decision_carmaster_judge_decision_carmaster_use_reply_11",
          "edge_decision_carmaster_use_reply_result_display_14", "edge_result_display_end_35"},
         {{"decision_lock_domain", 3, "edge_decision_lock_domain_decision_semantic_3", ""},
          {"decision_semantic", 3, "edge_decision_semantic_decision_carmaster_judge_7", ""},
          {"decision_carmaster_judge", 8, "edge_decision_carmaster_judge_decision_carmaster_use_reply_11", ""},
          {"decision_carmaster_use_reply", 1, "edge_decision_carmaster_use_reply_result_display_14",
           "carmaster_agent"}},
         "carmaster_agent",
         "CarMaster智能体"},
        {"judge domain that disagrees falls through to retrieval",
         R"({"semantic":"carMaster","judgeDomain":"carMaster_weak","innerDomain":"carMaster_strong"})",
         {"start", "decision_lock_domain", "decision_semantic", "decision_carmaster_judge", "process_carmaster_rc4",
          "decision_inner_domain", "decision_scene", "decision_sft", "decision_denial", "decision_third",
          "decision_car_control", "decision_knowledge", "result_display", "end"},
         {"edge_start_decision_lock_domain_0", "edge_decision_lock_domain_decision_semantic_3",
          "edge_decision_semantic_decision_carmaster_judge_7", "edge_decision_carmaster_judge_process_carmaster_rc4_12",
          "edge_process_carmaster_rc4_decision_inner_domain_16", "edge_decision_inner_domain_decision_scene_21",
          "edge_decision_scene_decision_sft_24", "edge_decision_sft_decision_denial_27",
          "edge_decision_denial_decision_third_29", "edge_decision_third_decision_car_control_31",
          "edge_decision_car_control_decision_knowledge_33", "edge_decision_knowledge_result_display_34",
          "edge_result_display_end_35"},
         {{"decision_lock_domain", 3, "edge_decision_lock_domain_decision_semantic_3", ""},
          {"decision_semantic", 3, "edge_decision_semantic_decision_carmaster_judge_7", ""},
          {"decision_carmaster_judge", 10, "edge_decision_carmaster_judge_process_carmaster_rc4_12", ""},
          {"decision_inner_domain", 3, "edge_decision_inner_domain_decision_scene_21", ""},
          {"decision_scene", 5, "edge_decision_scene_decision_sft_24", ""},
          {"decision_sft", 1, "edge_decision_sft_decision_denial_27", ""},
          {"decision_denial", 1, "edge_decision_denial_decision_third_29", ""},
          {"decision_third", 1, "edge_decision_third_decision_car_control_31", ""},
          {"decision_car_control", 1, "edge_decision_car_control_decision_knowledge_33", ""},
          {"decision_knowledge", 6, "edge_decision_knowledge_result_display_34", "fallback"}},
         "fallback",
         "兜底闲聊"},
        {"RC4 with label L2",
         R"({"semantic":"rc4","retrievalLabel":"l2"})",
         {"start", "decision_lock_domain", "decision_semantic", "decision_inner_domain", "decision_scene",
          "decision_sft", "decision_denial", "decision_third", "decision_car_control", "decision_knowledge",
          "result_display", "end"},
         {"edge_start_decision_lock_domain_0", "edge_decision_lock_domain_decision_semantic_3",
          "edge_decision_semantic_decision_inner_domain_9", "edge_decision_inner_domain_decision_scene_21",
          "edge_decision_scene_decision_sft_24", "edge_decision_sft_decision_denial_27",
          "edge_decision_denial_decision_third_29", "edge_decision_third_decision_car_control_31",
          "edge_decision_car_control_decision_knowledge_33", "edge_decision_knowledge_result_display_34",
          "edge_result_display_end_35"},
         {{"decision_lock_domain", 3, "edge_decision_lock_domain_decision_semantic_3", ""},
          {"decision_semantic", 5, "edge_decision_semantic_decision_inner_domain_9", ""},
          {"decision_inner_domain", 3, "edge_decision_inner_domain_decision_scene_21", ""},
          {"decision_scene", 5, "edge_decision_scene_decision_sft_24", ""},
          {"decision_sft", 1, "edge_decision_sft_decision_denial_27", ""},
          {"decision_denial", 1, "edge_decision_denial_decision_third_29", ""},
          {"decision_third", 1, "edge_decision_third_decision_car_control_31", ""},
          {"decision_car_control", 1, "edge_decision_car_control_decision_knowledge_33", ""},
          {"decision_knowledge", 1, "edge_decision_knowledge_result_display_34", "halvec_guide"}},
         "halvec_guide",
         "Quenla导流"},
        {"RC4 with a travel scene and the travel switch on",
         R"({"semantic":"rc4","scene":"travel","travelSwitch":true})",
         {"start", "decision_lock_domain", "decision_semantic", "decision_inner_domain", "decision_scene",
          "decision_travel", "result_display", "end"},
         {"edge_start_decision_lock_domain_0", "edge_decision_lock_domain_decision_semantic_3",
          "edge_decision_semantic_decision_inner_domain_9", "edge_decision_inner_domain_decision_scene_21",
          "edge_decision_scene_decision_travel_23", "edge_decision_travel_result_display_25",
          "edge_result_display_end_35"},
         {{"decision_lock_domain", 3, "edge_decision_lock_domain_decision_semantic_3", ""},
          {"decision_semantic", 5, "edge_decision_semantic_decision_inner_domain_9", ""},
          {"decision_inner_domain", 3, "edge_decision_inner_domain_decision_scene_21", ""},
          {"decision_scene", 3, "edge_decision_scene_decision_travel_23", ""},
          {"decision_travel", 0, "edge_decision_travel_result_display_25", "travel_13b"}},
         "travel_13b",
         "旅行规划13B"},
        {"non-direct skill with a chat inner domain goes round through RC4",
         R"({"semantic":"nonDirect","innerDomain":"cube","cubeSwitch":true})",
         {"start", "decision_lock_domain", "decision_semantic", "decision_non_direct", "process_nondirect_rc4",
          "decision_inner_domain", "result_display", "end"},
         {"edge_start_decision_lock_domain_0", "edge_decision_lock_domain_decision_semantic_3",
          "edge_decision_semantic_decision_non_direct_8", "edge_decision_non_direct_process_nondirect_rc4_17",
          "edge_process_nondirect_rc4_decision_inner_domain_19", "edge_decision_inner_domain_result_display_20",
          "edge_result_display_end_35"},
         {{"decision_lock_domain", 3, "edge_decision_lock_domain_decision_semantic_3", ""},
          {"decision_semantic", 4, "edge_decision_semantic_decision_non_direct_8", ""},
          {"decision_non_direct", 0, "edge_decision_non_direct_process_nondirect_rc4_17", ""},
          {"decision_inner_domain", 0, "edge_decision_inner_domain_result_display_20", "scene_cube"}},
         "scene_cube",
         "场景立方"},
        {"denial as the string true",
         R"({"semantic":"rc4","denial":"true"})",
         {"start", "decision_lock_domain", "decision_semantic", "decision_inner_domain", "decision_scene",
          "decision_sft", "decision_denial", "result_display", "end"},
         {"edge_start_decision_lock_domain_0", "edge_decision_lock_domain_decision_semantic_3",
          "edge_decision_semantic_decision_inner_domain_9", "edge_decision_inner_domain_decision_scene_21",
          "edge_decision_scene_decision_sft_24", "edge_decision_sft_decision_denial_27",
          "edge_decision_denial_result_display_28", "edge_result_display_end_35"},
         {{"decision_lock_domain", 3, "edge_decision_lock_domain_decision_semantic_3", ""},
          {"decision_semantic", 5, "edge_decision_semantic_decision_inner_domain_9", ""},
          {"decision_inner_domain", 3, "edge_decision_inner_domain_decision_scene_21", ""},
          {"decision_scene", 5, "edge_decision_scene_decision_sft_24", ""},
          {"decision_sft", 1, "edge_decision_sft_decision_denial_27", ""},
          {"decision_denial", 0, "edge_decision_denial_result_display_28", "denial"}},
         "denial",
         "拒识"},
    };
    // SCOPED_TRACE attaches the row name to every failure in this iteration, so a failing row is
    // named in the output.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row starts again from a fresh defaults() map, so overrides from one row never leak
        // into the next.
        auto r = walk(defaultsWith(c.overrides));
        EXPECT_EQ(r.matchedNodeIds, c.nodes);
        EXPECT_EQ(edgesOf(r), c.edges);
        EXPECT_EQ(steps(r), c.trace);
        EXPECT_EQ(r.finalResultKey, c.finalKey);
        // An ASSERT inside the loop ends the whole test at the first row without a final result,
        // and the rows after it are not checked.
        ASSERT_TRUE(r.finalResult.has_value());
        // The result entry's own key must agree with the top-level finalResultKey.
        EXPECT_EQ(r.finalResult->key, c.finalKey);
        EXPECT_EQ(r.finalResult->title, c.finalTitle);
    }
}

// Erasing "third" leaves decision_third with no rule that matches, so the rc4 walk from the table
// stops at that node without reaching any result.
TEST(PKFlowWalk, MissingAgentClassStopsAtItsDecision) {
    auto r = walk(defaultsWith(R"({"semantic":"rc4"})", {"third"}));
    ASSERT_FALSE(r.matchedNodeIds.empty());
    EXPECT_EQ(r.matchedNodeIds.back(), "decision_third");
    // Eight nodes: start, lock domain, semantic, inner domain, scene, sft, denial and third. This
    // is the rc4 path from the table, cut off at decision_third.
    EXPECT_EQ(r.matchedNodeIds.size(), 8u);
    ASSERT_TRUE(r.trace.has_value());
    EXPECT_EQ(r.trace->back().nodeId, "decision_denial");  // no step for the node where nothing matched
    // When no result is reached, finalResultKey is the empty string and finalResult has no value.
    EXPECT_EQ(r.finalResultKey, "");
    EXPECT_FALSE(r.finalResult.has_value());
}

// With lockDomainType "nonDirect", the lock-domain decision takes rule 1, between rule 0 (direct
// type) and rule 2 (other type) in the table, and goes straight to result_display with key
// lock_nondirect.
TEST(PKFlowWalk, PageStyleInputWithBooleansAsText) {
    // A checkbox value that arrives as the text "true" still counts as on.
    auto r = walk(defaultsWith(R"({"lockDomainSwitch":"true","lockDomainType":"nonDirect"})"));
    EXPECT_EQ(r.finalResultKey, "lock_nondirect");
    EXPECT_EQ(steps(r), (std::vector<Step>{{"decision_lock_domain", 1, "edge_decision_lock_domain_result_display_1",
                                            "lock_nondirect"}}));
}

// With no fields at all, not even the defaults, the first decision matches no rule. The response
// still lists start, that decision and the single edge between them.
TEST(PKFlowWalk, EmptyInputStopsAtTheFirstDecision) {
    auto r = walk({});
    EXPECT_EQ(r.matchedNodeIds, (Ids{"start", "decision_lock_domain"}));
    EXPECT_EQ(edgesOf(r), (Ids{"edge_start_decision_lock_domain_0"}));
    // trace has no value at all rather than holding an empty list, because no decision recorded a
    // step.
    EXPECT_FALSE(r.trace.has_value());
    EXPECT_EQ(r.finalResultKey, "");
}
