// The built-in PK decision flow. The order of every list is part of the
// data: it fixes the edge ids, which edge a plain node follows, which rule of
// a decision node wins and the order of the form.
#include <initializer_list>
#include <iterator>
#include <string_view>

#include "graph/pk/pk_config.hpp"

namespace torvane::graph::pk {

namespace {

using Conditions = std::map<std::string, json::Value>;

// Wraps the characters as a JSON string value. Every select default and every string condition in
// this file goes through here, so they compare as strings, unlike the boolean on/off values used
// for checkboxes.
json::Value text(std::string_view s) { return json::Value(boost::json::string_view(s.data(), s.size())); }

// An expected value that any one of the strings satisfies.
json::Value anyOf(std::initializer_list<std::string_view> options) {
    // Each option becomes one element in the given order. Even a single option, as in
    // anyOf({"create"}), gives a one-element array rather than a plain string.
    json::Array list;
    for (auto o : options) list.emplace_back(boost::json::string_view(o.data(), o.size()));
    return list;
}

// Every target built here has kind "toKey". resultKey names an entry of results(): each rule aimed
// at result_display carries one, while rules that hand on to another decision node leave it empty.
// An empty `when` map appears only as the last rule of a list, as its fallback.
PKDecisionRule rule(Conditions when, std::string next, std::string resultKey, std::string caption) {
    return PKDecisionRule{std::move(when),
                          PKDecisionTarget{"toKey", std::move(next), std::move(resultKey), std::move(caption)}};
}

// Puts a newline between each pair of lines and none at the end, so {"PK=cbm_create", "Next=x"}
// becomes "PK=cbm_create\nNext=x". An empty list gives empty content.
PKResult result(std::string title, std::initializer_list<std::string_view> lines) {
    std::string content;
    for (auto line : lines) {
        if (!content.empty()) content.push_back('\n');
        content.append(line);
    }
    return PKResult{std::move(title), std::move(content)};
}

// Starts as boolean false, with no options and no visibility condition. The field name is also the
// condition key that decision rules test, such as "cubeSwitch" against on or off.
PKConfigItem checkbox(std::string field, std::string label) {
    return PKConfigItem{"checkbox", std::move(field), std::move(label), {}, json::Value(false), std::nullopt};
}

// The default is stored as a JSON string, so a select's value must be matched with text(...) in
// decisionRules. Leaving `visible` out gives an item with no visibility condition.
PKConfigItem select(std::string field, std::string label, std::string_view defaultValue,
                    std::vector<PKConfigOption> options, std::optional<PKVisibility> visible = std::nullopt) {
    return PKConfigItem{"select",           std::move(field),   std::move(label),
                        std::move(options), text(defaultValue), std::move(visible)};
}

// The value must have the same JSON type as the field it watches: basicSection passes boolean true
// for the lockDomainSwitch checkbox and a string for the semantic select.
PKVisibility visibleWhen(std::string field, json::Value value) {
    return PKVisibility{std::move(field), std::move(value)};
}

// Each node is an id, a label, a shape and a color. The ids are the names links() and
// decisionRules() use, and every Decision node here has a rule list under the same id. The four
// Process nodes share one label but keep separate ids, so each branch has its own box and its own
// outgoing link.
std::vector<PKNode> nodes() {
    const std::string decision = "#AEEACA";
    const std::string process = "#ffcc80";
    return {
        {"start", "开始", "Circle", ""},
        {"end", "结束", "Circle", ""},
        {"decision_lock_domain", "锁域", "Decision", decision},
        {"decision_semantic", "语义", "Decision", decision},
        {"decision_carmaster_judge", "JudgeDomain", "Decision", decision},
        {"decision_carmaster_use_reply", "UseReply", "Decision", decision},
        {"decision_carmaster_to_chat", "ToChat", "Decision", decision},
        {"decision_non_direct", "非直出技能转直出", "Decision", decision},
        {"decision_inner_domain", "内置", "Decision", decision},
        {"decision_scene", "场景", "Decision", decision},
        {"decision_travel", "旅行", "Decision", decision},
        {"decision_sft", "定制落域(XAG)", "Decision", decision},
        {"decision_denial", "拒识", "Decision", decision},
        {"decision_third", "智能体分类", "Decision", decision},
        {"decision_car_control", "车控拒识", "Decision", decision},
        {"decision_knowledge", "检索", "Decision", decision},
        {"process_lock_agent", "转RC4", "Process", process},
        {"process_semantic", "转RC4", "Process", process},
        {"process_carmaster_rc4", "转RC4", "Process", process},
        {"process_nondirect_rc4", "转RC4", "Process", process},
        {"result_display", "点击高亮路径\n查看处理结果", "Result", "#fff3cd"},
    };
}

// Each rule's next node has a link here from the deciding node. Each Process node has exactly one
// outgoing link: process_lock_agent and process_semantic lead to result_display, while
// process_carmaster_rc4 and process_nondirect_rc4 lead back into decision_inner_domain. A new rule
// target needs a matching pair here.
std::vector<PKLink> links() {
    const std::pair<const char*, const char*> pairs[] = {
        {"start", "decision_lock_domain"},
        {"decision_lock_domain", "result_display"},
        {"decision_lock_domain", "process_lock_agent"},
        {"decision_lock_domain", "decision_semantic"},
        {"process_lock_agent", "result_display"},
        {"decision_semantic", "result_display"},
        {"decision_semantic", "process_semantic"},
        {"decision_semantic", "decision_carmaster_judge"},
        {"decision_semantic", "decision_non_direct"},
        {"decision_semantic", "decision_inner_domain"},
        {"process_semantic", "result_display"},
        {"decision_carmaster_judge", "decision_carmaster_use_reply"},
        {"decision_carmaster_judge", "process_carmaster_rc4"},
        {"decision_carmaster_use_reply", "decision_carmaster_to_chat"},
        {"decision_carmaster_use_reply", "result_display"},
        {"decision_carmaster_to_chat", "result_display"},
        {"process_carmaster_rc4", "decision_inner_domain"},
        {"decision_non_direct", "process_nondirect_rc4"},
        {"decision_non_direct", "result_display"},
        {"process_nondirect_rc4", "decision_inner_domain"},
        {"decision_inner_domain", "result_display"},
        {"decision_inner_domain", "decision_scene"},
        {"decision_scene", "result_display"},
        {"decision_scene", "decision_travel"},
        {"decision_scene", "decision_sft"},
        {"decision_travel", "result_display"},
        {"decision_sft", "result_display"},
        {"decision_sft", "decision_denial"},
        {"decision_denial", "result_display"},
        {"decision_denial", "decision_third"},
        {"decision_third", "result_display"},
        {"decision_third", "decision_car_control"},
        {"decision_car_control", "result_display"},
        {"decision_car_control", "decision_knowledge"},
        {"decision_knowledge", "result_display"},
        {"result_display", "end"},
    };
    std::vector<PKLink> out;
    out.reserve(std::size(pairs));
    // Only the two endpoints are set; both trailing fields stay empty for every link.
    for (const auto& [from, to] : pairs) out.push_back(PKLink{from, to, "", ""});
    return out;
}

// The car-expert domains, in the order the judge tries them.
constexpr std::string_view kCarMasterDomains[] = {"carMaster_strong", "carMaster_weak", "carMaster_status",
                                                  "carMaster_topic", "carMaster_accident"};

// Builds eleven rules. Five pass when JudgeDomain is empty and the inner domain is one of
// kCarMasterDomains, five pass when JudgeDomain equals the inner domain, and one is a catch-all.
// Conditions compare a field with a fixed value, so the equality of two fields is spelled out once
// per domain. Example: judgeDomain carMaster_weak with innerDomain chat matches neither loop, so
// it goes to process_carmaster_rc4 and then on to decision_inner_domain.
std::vector<PKDecisionRule> carMasterJudgeRules() {
    std::vector<PKDecisionRule> rules;
    const std::string matched = "JudgeDomain为空或者与落域匹配";
    for (auto domain : kCarMasterDomains) {
        rules.push_back(rule({{"judgeDomain", text("")}, {"innerDomain", text(domain)}}, "decision_carmaster_use_reply",
                             "", matched));
    }
    // The same domain sits on both sides, so a JudgeDomain naming a different car domain than
    // innerDomain matches nothing in this loop.
    for (auto domain : kCarMasterDomains) {
        rules.push_back(rule({{"judgeDomain", text(domain)}, {"innerDomain", text(domain)}},
                             "decision_carmaster_use_reply", "", matched));
    }
    rules.push_back(rule({}, "process_carmaster_rc4", "", "JudgeDomain与落域不匹配"));
    return rules;
}

// Keyed by decision node id. on and off are boolean values matched against checkbox fields, while
// select fields are matched with text(...) strings. A boolean tested against a select field, or
// the reverse, is not the same JSON value.
std::map<std::string, std::vector<PKDecisionRule>> decisionRules() {
    const json::Value on(true);
    const json::Value off(false);
    std::map<std::string, std::vector<PKDecisionRule>> rules;

    // With lockDomainSwitch on, the three rules cover the three lockDomainType options. Example:
    // on with type other leads to process_lock_agent carrying lock_agent. With the switch off, the
    // type is not tested and the walk moves to decision_semantic.
    rules["decision_lock_domain"] = {
        rule({{"lockDomainSwitch", on}, {"lockDomainType", text("direct")}}, "result_display", "lock_direct",
             "锁域直出"),
        rule({{"lockDomainSwitch", on}, {"lockDomainType", text("nonDirect")}}, "result_display", "lock_nondirect",
             "锁域非直出"),
        rule({{"lockDomainSwitch", on}, {"lockDomainType", text("other")}}, "process_lock_agent", "lock_agent",
             "其他锁域"),
        rule({{"lockDomainSwitch", off}}, "decision_semantic", "", "锁域关闭"),
    };

    // One rule per option of the semantic select, with no fallback. carReviews and gwDomain pass
    // through process_semantic, whose single link reaches result_display, so their result key is
    // given here.
    rules["decision_semantic"] = {
        rule({{"semantic", text("carReviews")}}, "process_semantic", "car_reviews", "carReviews"),
        rule({{"semantic", text("gwDomain")}}, "process_semantic", "gw_domain", "gw_domain"),
        rule({{"semantic", text("direct")}}, "result_display", "direct", "直出技能"),
        rule({{"semantic", text("carMaster")}}, "decision_carmaster_judge", "", "CarMaster"),
        rule({{"semantic", text("nonDirect")}}, "decision_non_direct", "", "非直出技能"),
        rule({{"semantic", text("rc4")}}, "decision_inner_domain", "", "RC4"),
    };

    rules["decision_carmaster_judge"] = carMasterJudgeRules();

    // Covers the three UseReply options; only normal goes on to the ToChat decision.
    rules["decision_carmaster_use_reply"] = {
        rule({{"carMasterUseReply", text("normal")}}, "decision_carmaster_to_chat", "", "carmaster_reply"),
        rule({{"carMasterUseReply", text("agent")}}, "result_display", "carmaster_agent", "carmaster_agent_reply"),
        rule({{"carMasterUseReply", text("other")}}, "result_display", "semantic_direct", "其他"),
    };

    // chat_agent also needs innerDomain carMaster_strong. With any other inner domain, chat_agent
    // matches none of these three rules.
    rules["decision_carmaster_to_chat"] = {
        rule({{"carMasterToChat", text("chat_agent")}, {"innerDomain", text("carMaster_strong")}}, "result_display",
             "carmaster_agent", "chat_agent+本车强绑定"),
        rule({{"carMasterToChat", text("chat")}}, "result_display", "carmaster_chat", "汽车大师回复拒识转闲聊"),
        rule({{"carMasterToChat", text("no")}}, "result_display", "carmaster", "汽车大师回复"),
    };

    // Example: innerDomain cube goes through process_nondirect_rc4 back to decision_inner_domain,
    // where cubeSwitch decides. innerDomain music skips that route and takes the direct result.
    rules["decision_non_direct"] = {
        rule({{"innerDomain", anyOf({"chat", "cube", "aiGuide"})}}, "process_nondirect_rc4", "",
             "闲聊/场景立方/AI向导"),
        rule({}, "result_display", "direct", "其他"),
    };

    // Each inner domain hits only with its own switch on. Example: innerDomain music with
    // musicSwitch off falls through to decision_scene. All the switches start off in
    // switchSection.
    rules["decision_inner_domain"] = {
        rule({{"innerDomain", text("cube")}, {"cubeSwitch", on}}, "result_display", "scene_cube", "场景立方"),
        rule({{"innerDomain", text("aiGuide")}, {"aiGuideSwitch", on}}, "result_display", "ai_guide", "AI向导"),
        rule({{"innerDomain", text("music")}, {"musicSwitch", on}}, "result_display", "music", "音乐"),
        rule({}, "decision_scene", "", "未命中"),
    };

    // scenic and travel share the travel decision. The scene select's default, chat, is in none of
    // these lists, so it falls through to decision_sft.
    rules["decision_scene"] = {
        rule({{"scene", anyOf({"create"})}}, "result_display", "create", "文生图助手"),
        rule({{"scene", anyOf({"video"})}}, "result_display", "video", "影视助手"),
        rule({{"scene", anyOf({"music"})}}, "result_display", "music_scene", "音乐助手"),
        rule({{"scene", anyOf({"scenic", "travel"})}}, "decision_travel", "", "旅行相关"),
        rule({{"scene", anyOf({"other"})}}, "result_display", "scene_agent", "其他场景"),
        rule({}, "decision_sft", "", "未命中"),
    };

    // The two rules cover both checkbox states: on gives travel_13b and off gives travel_agent.
    rules["decision_travel"] = {
        rule({{"travelSwitch", on}}, "result_display", "travel_13b", "旅行开关开启"),
        rule({{"travelSwitch", off}}, "result_display", "travel_agent", "旅行开关关闭"),
    };

    // Both conditions must hold, so aiLife with sftSwitch off goes on to decision_denial.
    rules["decision_sft"] = {
        rule({{"sftClassifier", text("aiLife")}, {"sftSwitch", on}}, "result_display", "ai_life", "AI生活服务"),
        rule({}, "decision_denial", "", "未命中"),
    };

    // The denial field is a select, so its "true" is a string.
    rules["decision_denial"] = {
        rule({{"denial", text("true")}}, "result_display", "denial", "拒识"),
        rule({}, "decision_third", "", "不拒识"),
    };

    // No fallback: an input without a known agent class ends the walk here.
    rules["decision_third"] = {
        rule({{"third", text("nonChat")}}, "result_display", "third_agent", "非闲聊有工具"),
        rule({{"third", text("chat")}}, "decision_car_control", "", "闲聊/其他"),
    };

    // innerDomain control counts only with carControlSwitch on; otherwise the walk reaches
    // decision_knowledge.
    rules["decision_car_control"] = {
        rule({{"carControlSwitch", on}, {"innerDomain", text("control")}}, "result_display", "car_control_denial",
             "车控拒识命中"),
        rule({}, "decision_knowledge", "", "未命中"),
    };

    // The four Label rules come before the Knowledge rules, so a label from l1 to l4 wins: l2 with
    // k1 gives halvec_guide. The defaults l0 and k0, or l5 with k0, reach the fallback result.
    rules["decision_knowledge"] = {
        rule({{"retrievalLabel", anyOf({"l1"})}}, "result_display", "halvec_guide", "Label=1234导流"),
        rule({{"retrievalLabel", anyOf({"l2"})}}, "result_display", "halvec_guide", "Label=1234导流"),
        rule({{"retrievalLabel", anyOf({"l3"})}}, "result_display", "halvec_guide", "Label=1234导流"),
        rule({{"retrievalLabel", anyOf({"l4"})}}, "result_display", "halvec_guide", "Label=1234导流"),
        rule({{"retrievalKnowledge", text("k1")}}, "result_display", "knowledge", "知识"),
        rule({{"retrievalKnowledge", text("k2")}}, "result_display", "knowledge", "知识"),
        rule({}, "result_display", "fallback", "非知识"),
    };

    return rules;
}

// Keyed by the result keys the rules carry, and every non-empty result key used in decisionRules()
// has an entry here. Each entry is a title plus one NAME=value line per list item, joined by
// result().
std::map<std::string, PKResult> results() {
    return {
        {"lock_direct", result("锁域直出技能", {"PK=cbm_semantic", "Next=风格/NLP"})},
        {"lock_nondirect", result("锁域非直出技能", {"PK=cbm_semantic", "Next=风格/NLP"})},
        {"lock_agent", result("锁域智能体", {"PK=cbm_agent", "Next=智能体"})},
        {"car_reviews",
         result("车企敏感词", {"PK=cbm_tool_reviews", "Next=敏感词智能体", "ToolID=plugin_pre_carbrand_recommend"})},
        {"gw_domain", result("gw_domain RAG", {"PK=cbm_agent", "Next=RAG智能体", "ToolID=plugin_pre_rag"})},
        {"direct", result("直出技能", {"PK=cbm_semantic", "Next=风格/NLP"})},
        {"semantic_direct", result("语义直出", {"PK=cbm_semantic", "Next=风格/NLP"})},
        {"carmaster", result("CarMaster回复", {"PK=cbm_tool_carmaster", "Next=workflow_carmaster"})},
        {"carmaster_chat", result("CarMaster闲聊", {"PK=cbm_tool_carmaster", "Next=workflow_carmaster_chat"})},
        {"carmaster_agent", result("CarMaster智能体", {"PK=cbm_agent", "Next=workflow_20251010myypf"})},
        {"scene_cube", result("场景立方", {"PK=cbm_ai_scene", "Next=AI创建场景", "ToolID=workflow_scene_cube"})},
        {"ai_guide", result("AI向导", {"PK=cbm_ai_wizard", "Next=周边景点查询", "ToolID=workflow_scene_cube"})},
        {"music", result("音乐", {"PK=cbm_agent", "Next=音乐插件", "ToolID=plugin_pre_nevo_music_car"})},
        {"create", result("文生图助手", {"PK=cbm_create", "Next=空NLP"})},
        {"video", result("影视助手", {"PK=cbm_media", "Next=影视插件", "ToolID=workflow_media_music"})},
        {"music_scene", result("音乐助手", {"PK=cbm_music", "Next=音乐插件", "ToolID=workflow_media_music"})},
        {"travel_13b", result("旅行规划13B", {"PK=cbm_reply_knowledge", "Next=旅行规划13B回复"})},
        {"travel_agent", result("旅行智能体", {"PK=cbm_agent", "Next=旅行智能体",
                                               "ToolID=plugin_pre_scenic_spots_qa/plugin_pre_travel_planning"})},
        {"scene_agent", result("场景智能体", {"PK=cbm_agent", "Next=场景智能体"})},
        {"ai_life", result("AI生活服务", {"PK=cbm_agent", "Next=AI生活服务", "ToolID=plugin_kelto_4wfind61"})},
        {"denial", result("拒识", {"PK=cbm_denial", "Next=空NLP", "history_invalid=1"})},
        {"third_agent", result("三方智能体", {"PK=cbm_agent", "Next=智能体"})},
        {"car_control_denial", result("车控拒识", {"PK=cbm_denial", "Next=空NLP"})},
        {"halvec_guide", result("Quenla导流", {"PK=cbm_reply", "Next=Quenla引擎/DeepSeek"})},
        {"knowledge", result("知识回复", {"PK=cbm_reply_knowledge", "Next=知识回复"})},
        {"fallback", result("兜底闲聊", {"PK=cbm_reply_knowledge", "Next=兜底回复/DeepSeek"})},
    };
}

// Items appear in the form in this order, and each field name is a condition key in
// decisionRules(). The three car-master selects show only while semantic is carMaster. The third
// string of each option is empty except for nonDirect, which carries a list of skill names.
PKConfigSection basicSection() {
    const json::Value carMaster = text("carMaster");
    return {
        "基础配置",
        {
            checkbox("lockDomainSwitch", "开启锁域"),
            select("lockDomainType", "锁域类型", "direct",
                   {{"锁域直出技能", "direct", ""}, {"锁域非直出技能", "nonDirect", ""}, {"其他锁域技能", "other", ""}},
                   visibleWhen("lockDomainSwitch", json::Value(true))),
            select("semantic", "语义结果", "direct",
                   {{"carReviews（车企敏感词）", "carReviews", ""},
                    {"gw_domain（RAG）", "gwDomain", ""},
                    {"直出技能", "direct", ""},
                    {"carmaster（汽车大师）", "carMaster", ""},
                    {"非直出技能", "nonDirect",
                     "mapU, musicX, news, internetRadio, video, weather, help, poetry, datetimeX, datetimePro, "
                     "stock, carmaster, ugcController"},
                    {"RC=4（透传）", "rc4", ""}}),
            select("judgeDomain", "JudgeDomain判断结果", "",
                   {{"空（无判断结果）", "", ""},
                    {"本车强绑定", "carMaster_strong", ""},
                    {"本车弱相关", "carMaster_weak", ""},
                    {"状态查询", "carMaster_status", ""},
                    {"汽车话题", "carMaster_topic", ""},
                    {"交规事故", "carMaster_accident", ""}},
                   visibleWhen("semantic", carMaster)),
            select("carMasterUseReply", "UseReply", "normal",
                   {{"carmaster_reply（正常回复）", "normal", ""},
                    {"carmaster_agent_reply（智能体）", "agent", ""},
                    {"其他", "other", ""}},
                   visibleWhen("semantic", carMaster)),
            select("carMasterToChat", "ToChat", "no",
                   {{"chat（闲聊）", "chat", ""},
                    {"chat_agent（智能体强绑定）", "chat_agent", ""},
                    {"no（非闲聊）", "no", ""}},
                   visibleWhen("semantic", carMaster)),
            select("denial", "拒识结果", "false", {{"不拒识", "false", ""}, {"拒识（type=0）", "true", ""}}),
        }};
}

// The first five innerDomain values are the same strings as kCarMasterDomains, which the judge
// rules require. With the defaults (sftClassifier chat, denial false, third chat, k0 and l0), an
// input that reaches decision_sft passes denial, third and car control and ends at the fallback
// result.
PKConfigSection classifierSection() {
    return {
        "分类配置",
        {
            select("innerDomain", "内置分类", "chat",
                   {{"本车强绑定", "carMaster_strong", ""},
                    {"本车弱相关", "carMaster_weak", ""},
                    {"状态查询", "carMaster_status", ""},
                    {"汽车话题", "carMaster_topic", ""},
                    {"交规事故", "carMaster_accident", ""},
                    {"闲聊", "chat", ""},
                    {"场景立方", "cube", ""},
                    {"AI向导", "aiGuide", ""},
                    {"音乐", "music", ""},
                    {"车控", "control", ""},
                    {"其他", "other", ""}}),
            select("scene", "场景分类", "chat",
                   {{"文生图助手", "create", ""},
                    {"影视助手", "video", ""},
                    {"音乐助手", "music", ""},
                    {"景点问答", "scenic", ""},
                    {"旅行规划", "travel", ""},
                    {"其他场景", "other", ""},
                    {"闲聊", "chat", ""}}),
            select("third", "智能体分类", "chat", {{"非闲聊（有工具）", "nonChat", ""}, {"闲聊/其他", "chat", ""}}),
            select("sftClassifier", "定制落域(XAG)", "chat", {{"AI生活服务", "aiLife", ""}, {"闲聊/其他", "chat", ""}}),
            select("retrievalKnowledge", "检索-知识分类(K)", "k0",
                   {{"K0（不检索）", "k0", ""},
                    {"K1（根据交互历史检索）", "k1", ""},
                    {"K2（根据车机状态检索）", "k2", ""}}),
            select("retrievalLabel", "检索-Label分类(L)", "l0",
                   {{"L0（闲聊）", "l0", ""},
                    {"L1（生成）", "l1", ""},
                    {"L2（代码）", "l2", ""},
                    {"L3（数学）", "l3", ""},
                    {"L4（推理）", "l4", ""},
                    {"L5（实时）", "l5", ""}}),
        }};
}

// Six checkboxes, all starting false, so every switch-gated rule misses until its box is ticked.
PKConfigSection switchSection() {
    return {"功能开关",
            {
                checkbox("cubeSwitch", "场景立方开关"),
                checkbox("aiGuideSwitch", "AI向导开关"),
                checkbox("musicSwitch", "音乐开关"),
                checkbox("travelSwitch", "旅行助手开关"),
                checkbox("sftSwitch", "XAG开关"),
                checkbox("carControlSwitch", "车控拒识开关"),
            }};
}

}  // namespace

// Assembles a fresh configuration on each call, and the section order fixes the form's order. With
// every default, lockDomainSwitch off leads to decision_semantic, and semantic direct ends at
// result_display with the direct result.
PKConfig GetDefaultPKConfig() {
    PKConfig config;
    config.nodes = nodes();
    config.links = links();
    config.decisionRules = decisionRules();
    config.results = results();
    config.configOptions.sections = {basicSection(), classifierSection(), switchSection()};
    return config;
}

}  // namespace torvane::graph::pk
