// The built-in PK flow checked item by item, both in its configuration form
// and as the graph the service registers, so that a mistyped caption, option
// or key fails here.
#include <gtest/gtest.h>

#include <set>

#include "core/json_record.hpp"
#include "graph/pk/pk_config.hpp"
#include "graph/pk/pk_service.hpp"
#include "graph/service.hpp"
#include "graph_helpers.hpp"

using namespace graphtest;
using torvane::graph::pk::PKConfig;

namespace {

// Key, text, category and color are checked against the configuration node at the same position.
// Key, text and type are checked against the graph node's id, label and type.
struct NodeRow {
    const char* key;
    const char* text;
    const char* category;
    const char* color;
    const char* type;  // in the graph
};

// Order is part of the expectation, because both forms must list these 21 nodes in this exact
// sequence. Only start and end carry an empty color.
const NodeRow kNodes[] = {
    {"start", "开始", "Circle", "", "start"},
    {"end", "结束", "Circle", "", "end"},
    {"decision_lock_domain", "锁域", "Decision", "#AEEACA", "decision"},
    {"decision_semantic", "语义", "Decision", "#AEEACA", "decision"},
    {"decision_carmaster_judge", "JudgeDomain", "Decision", "#AEEACA", "decision"},
    {"decision_carmaster_use_reply", "UseReply", "Decision", "#AEEACA", "decision"},
    {"decision_carmaster_to_chat", "ToChat", "Decision", "#AEEACA", "decision"},
    {"decision_non_direct", "非直出技能转直出", "Decision", "#AEEACA", "decision"},
    {"decision_inner_domain", "内置", "Decision", "#AEEACA", "decision"},
    {"decision_scene", "场景", "Decision", "#AEEACA", "decision"},
    {"decision_travel", "旅行", "Decision", "#AEEACA", "decision"},
    {"decision_sft", "定制落域(XAG)", "Decision", "#AEEACA", "decision"},
    {"decision_denial", "拒识", "Decision", "#AEEACA", "decision"},
    {"decision_third", "智能体分类", "Decision", "#AEEACA", "decision"},
    {"decision_car_control", "车控拒识", "Decision", "#AEEACA", "decision"},
    {"decision_knowledge", "检索", "Decision", "#AEEACA", "decision"},
    {"process_lock_agent", "转RC4", "Process", "#ffcc80", "process"},
    {"process_semantic", "转RC4", "Process", "#ffcc80", "process"},
    {"process_carmaster_rc4", "转RC4", "Process", "#ffcc80", "process"},
    {"process_nondirect_rc4", "转RC4", "Process", "#ffcc80", "process"},
    {"result_display", "点击高亮路径\n查看处理结果", "Result", "#fff3cd", "result"},
};

// The links in order, and the caption each edge takes from the first
// labelled rule that leads along it (empty: a plain edge).
struct LinkRow {
    const char* from;
    const char* to;
    const char* label;
};

// Compared by position in both forms. As an example of the caption rule, decision_lock_domain
// reaches result_display through its rules 0 and 1, and the edge shows rule 0's caption.
// decision_carmaster_use_reply reaches it through rules 1 and 2, and the edge shows rule 1's
// caption. Links no rule leads along, such as those out of process nodes, stay plain.
const LinkRow kLinks[] = {
    {"start", "decision_lock_domain", ""},
    {"decision_lock_domain", "result_display", "锁域直出"},
    {"decision_lock_domain", "process_lock_agent", "其他锁域"},
    {"decision_lock_domain", "decision_semantic", "锁域关闭"},
    {"process_lock_agent", "result_display", ""},
    {"decision_semantic", "result_display", "直出技能"},
    {"decision_semantic", "process_semantic", "carReviews"},
    {"decision_semantic", "decision_carmaster_judge", "CarMaster"},
    {"decision_semantic", "decision_non_direct", "非直出技能"},
    {"decision_semantic", "decision_inner_domain", "RC4"},
    {"process_semantic", "result_display", ""},
    {"decision_carmaster_judge", "decision_carmaster_use_reply", "JudgeDomain为空或者与落域匹配"},
    {"decision_carmaster_judge", "process_carmaster_rc4", "JudgeDomain与落域不匹配"},
    {"decision_carmaster_use_reply", "decision_carmaster_to_chat", "carmaster_reply"},
    {"decision_carmaster_use_reply", "result_display", "carmaster_agent_reply"},
    {"decision_carmaster_to_chat", "result_display", "chat_agent+本车强绑定"},
    {"process_carmaster_rc4", "decision_inner_domain", ""},
    {"decision_non_direct", "process_nondirect_rc4", "闲聊/场景立方/AI向导"},
    {"decision_non_direct", "result_display", "其他"},
    {"process_nondirect_rc4", "decision_inner_domain", ""},
    {"decision_inner_domain", "result_display", "场景立方"},
    {"decision_inner_domain", "decision_scene", "未命中"},
    {"decision_scene", "result_display", "文生图助手"},
    {"decision_scene", "decision_travel", "旅行相关"},
    {"decision_scene", "decision_sft", "未命中"},
    {"decision_travel", "result_display", "旅行开关开启"},
    {"decision_sft", "result_display", "AI生活服务"},
    {"decision_sft", "decision_denial", "未命中"},
    {"decision_denial", "result_display", "拒识"},
    {"decision_denial", "decision_third", "不拒识"},
    {"decision_third", "result_display", "非闲聊有工具"},
    {"decision_third", "decision_car_control", "闲聊/其他"},
    {"decision_car_control", "result_display", "车控拒识命中"},
    {"decision_car_control", "decision_knowledge", "未命中"},
    {"decision_knowledge", "result_display", "Label=1234导流"},
    {"result_display", "end", ""},
};

// One row per rule, grouped by node in rule order; `when` is JSON.
struct RuleRow {
    // result is empty when the rule sets no key. caption becomes the configuration's conditionText
    // and the graph rule's edge label.
    const char* node;
    const char* when;
    const char* next;
    const char* result;
    const char* caption;
};

// Fifty-six rows for 14 decision nodes, both counts asserted below. A decision follows its first
// matching rule, so row order within a node is behaviour, and each catch-all {} row sits last in
// its node. Nodes without one, such as decision_lock_domain, stop the walk when no row matches.
// For example semantic carMaster with judgeDomain carMaster_weak and innerDomain chat fails the
// ten judge rows before {} and goes to process_carmaster_rc4.
const RuleRow kRules[] = {
    {"decision_lock_domain", R"({"lockDomainSwitch":true,"lockDomainType":"direct"})", "result_display", "lock_direct",
     "锁域直出"},
    {"decision_lock_domain", R"({"lockDomainSwitch":true,"lockDomainType":"nonDirect"})", "result_display",
     "lock_nondirect", "锁域非直出"},
    {"decision_lock_domain", R"({"lockDomainSwitch":true,"lockDomainType":"other"})", "process_lock_agent",
     "lock_agent", "其他锁域"},
    {"decision_lock_domain", R"({"lockDomainSwitch":false})", "decision_semantic", "", "锁域关闭"},

    {"decision_semantic", R"({"semantic":"carReviews"})", "process_semantic", "car_reviews", "carReviews"},
    {"decision_semantic", R"({"semantic":"gwDomain"})", "process_semantic", "gw_domain", "gw_domain"},
    {"decision_semantic", R"({"semantic":"direct"})", "result_display", "direct", "直出技能"},
    {"decision_semantic", R"({"semantic":"carMaster"})", "decision_carmaster_judge", "", "CarMaster"},
    {"decision_semantic", R"({"semantic":"nonDirect"})", "decision_non_direct", "", "非直出技能"},
    {"decision_semantic", R"({"semantic":"rc4"})", "decision_inner_domain", "", "RC4"},

    {"decision_carmaster_judge", R"({"judgeDomain":"","innerDomain":"carMaster_strong"})",
     "decision_carmaster_use_reply", "", "JudgeDomain为空或者与落域匹配"},
    {"decision_carmaster_judge", R"({"judgeDomain":"","innerDomain":"carMaster_weak"})", "decision_carmaster_use_reply",
     "", "JudgeDomain为空或者与落域匹配"},
    {"decision_carmaster_judge", R"({"judgeDomain":"","innerDomain":"carMaster_status"})",
     "decision_carmaster_use_reply", "", "JudgeDomain为空或者与落域匹配"},
    {"decision_carmaster_judge", R"({"judgeDomain":"","innerDomain":"carMaster_topic"})",
     "decision_carmaster_use_reply", "", "JudgeDomain为空或者与落域匹配"},
    {"decision_carmaster_judge", R"({"judgeDomain":"","innerDomain":"carMaster_accident"})",
     "decision_carmaster_use_reply", "", "JudgeDomain为空或者与落域匹配"},
    {"decision_carmaster_judge", R"({"judgeDomain":"carMaster_strong","innerDomain":"carMaster_strong"})",
     "decision_carmaster_use_reply", "", "JudgeDomain为空或者与落域匹配"},
    {"decision_carmaster_judge", R"({"judgeDomain":"carMaster_weak","innerDomain":"carMaster_weak"})",
     "decision_carmaster_use_reply", "", "JudgeDomain为空或者与落域匹配"},
    {"decision_carmaster_judge", R"({"judgeDomain":"carMaster_status","innerDomain":"carMaster_status"})",
     "decision_carmaster_use_reply", "", "JudgeDomain为空或者与落域匹配"},
    {"decision_carmaster_judge", R"({"judgeDomain":"carMaster_topic","innerDomain":"carMaster_topic"})",
     "decision_carmaster_use_reply", "", "JudgeDomain为空或者与落域匹配"},
    {"decision_carmaster_judge", R"({"judgeDomain":"carMaster_accident","innerDomain":"carMaster_accident"})",
     "decision_carmaster_use_reply", "", "JudgeDomain为空或者与落域匹配"},
    {"decision_carmaster_judge", R"({})", "process_carmaster_rc4", "", "JudgeDomain与落域不匹配"},

    {"decision_carmaster_use_reply", R"({"carMasterUseReply":"normal"})", "decision_carmaster_to_chat", "",
     "carmaster_reply"},
    {"decision_carmaster_use_reply", R"({"carMasterUseReply":"agent"})", "result_display", "carmaster_agent",
     "carmaster_agent_reply"},
    {"decision_carmaster_use_reply", R"({"carMasterUseReply":"other"})", "result_display", "semantic_direct", "其他"},

    {"decision_carmaster_to_chat", R"({"carMasterToChat":"chat_agent","innerDomain":"carMaster_strong"})",
     "result_display", "carmaster_agent", "chat_agent+本车强绑定"},
    {"decision_carmaster_to_chat", R"({"carMasterToChat":"chat"})", "result_display", "carmaster_chat",
     "汽车大师回复拒识转闲聊"},
    {"decision_carmaster_to_chat", R"({"carMasterToChat":"no"})", "result_display", "carmaster", "汽车大师回复"},

    {"decision_non_direct", R"({"innerDomain":["chat","cube","aiGuide"]})", "process_nondirect_rc4", "",
     "闲聊/场景立方/AI向导"},
    {"decision_non_direct", R"({})", "result_display", "direct", "其他"},

    {"decision_inner_domain", R"({"innerDomain":"cube","cubeSwitch":true})", "result_display", "scene_cube",
     "场景立方"},
    {"decision_inner_domain", R"({"innerDomain":"aiGuide","aiGuideSwitch":true})", "result_display", "ai_guide",
     "AI向导"},
    {"decision_inner_domain", R"({"innerDomain":"music","musicSwitch":true})", "result_display", "music", "音乐"},
    {"decision_inner_domain", R"({})", "decision_scene", "", "未命中"},

    {"decision_scene", R"({"scene":["create"]})", "result_display", "create", "文生图助手"},
    {"decision_scene", R"({"scene":["video"]})", "result_display", "video", "影视助手"},
    {"decision_scene", R"({"scene":["music"]})", "result_display", "music_scene", "音乐助手"},
    {"decision_scene", R"({"scene":["scenic","travel"]})", "decision_travel", "", "旅行相关"},
    {"decision_scene", R"({"scene":["other"]})", "result_display", "scene_agent", "其他场景"},
    {"decision_scene", R"({})", "decision_sft", "", "未命中"},

    {"decision_travel", R"({"travelSwitch":true})", "result_display", "travel_13b", "旅行开关开启"},
    {"decision_travel", R"({"travelSwitch":false})", "result_display", "travel_agent", "旅行开关关闭"},

    {"decision_sft", R"({"sftClassifier":"aiLife","sftSwitch":true})", "result_display", "ai_life", "AI生活服务"},
    {"decision_sft", R"({})", "decision_denial", "", "未命中"},

    {"decision_denial", R"({"denial":"true"})", "result_display", "denial", "拒识"},
    {"decision_denial", R"({})", "decision_third", "", "不拒识"},

    {"decision_third", R"({"third":"nonChat"})", "result_display", "third_agent", "非闲聊有工具"},
    {"decision_third", R"({"third":"chat"})", "decision_car_control", "", "闲聊/其他"},

    {"decision_car_control", R"({"carControlSwitch":true,"innerDomain":"control"})", "result_display",
     "car_control_denial", "车控拒识命中"},
    {"decision_car_control", R"({})", "decision_knowledge", "", "未命中"},

    {"decision_knowledge", R"({"retrievalLabel":["l1"]})", "result_display", "halvec_guide", "Label=1234导流"},
    {"decision_knowledge", R"({"retrievalLabel":["l2"]})", "result_display", "halvec_guide", "Label=1234导流"},
    {"decision_knowledge", R"({"retrievalLabel":["l3"]})", "result_display", "halvec_guide", "Label=1234导流"},
    {"decision_knowledge", R"({"retrievalLabel":["l4"]})", "result_display", "halvec_guide", "Label=1234导流"},
    {"decision_knowledge", R"({"retrievalKnowledge":"k1"})", "result_display", "knowledge", "知识"},
    {"decision_knowledge", R"({"retrievalKnowledge":"k2"})", "result_display", "knowledge", "知识"},
    {"decision_knowledge", R"({})", "result_display", "fallback", "非知识"},
};

// Expected result entry, looked up by key in both forms.
struct ResultRow {
    const char* key;
    const char* title;
    const char* content;
};

// Twenty-six entries. Several rules share a key: direct is set by decision_semantic and by the
// catch-all of decision_non_direct, and carmaster_agent by rules of two different nodes. Content
// texts are compared verbatim, newlines included.
const ResultRow kResults[] = {
    {"lock_direct", "锁域直出技能", "PK=cbm_semantic\nNext=风格/NLP"},
    {"lock_nondirect", "锁域非直出技能", "PK=cbm_semantic\nNext=风格/NLP"},
    {"lock_agent", "锁域智能体", "PK=cbm_agent\nNext=智能体"},
    {"car_reviews", "车企敏感词", "PK=cbm_tool_reviews\nNext=敏感词智能体\nToolID=plugin_pre_carbrand_recommend"},
    {"gw_domain", "gw_domain RAG", "PK=cbm_agent\nNext=RAG智能体\nToolID=plugin_pre_rag"},
    {"direct", "直出技能", "PK=cbm_semantic\nNext=风格/NLP"},
    {"semantic_direct", "语义直出", "PK=cbm_semantic\nNext=风格/NLP"},
    {"carmaster", "CarMaster回复", "PK=cbm_tool_carmaster\nNext=workflow_carmaster"},
    {"carmaster_chat", "CarMaster闲聊", "PK=cbm_tool_carmaster\nNext=workflow_carmaster_chat"},
    {"carmaster_agent", "CarMaster智能体", "PK=cbm_agent\nNext=workflow_20251010myypf"},
    {"scene_cube", "场景立方", "PK=cbm_ai_scene\nNext=AI创建场景\nToolID=workflow_scene_cube"},
    {"ai_guide", "AI向导", "PK=cbm_ai_wizard\nNext=周边景点查询\nToolID=workflow_scene_cube"},
    {"music", "音乐", "PK=cbm_agent\nNext=音乐插件\nToolID=plugin_pre_nevo_music_car"},
    {"create", "文生图助手", "PK=cbm_create\nNext=空NLP"},
    {"video", "影视助手", "PK=cbm_media\nNext=影视插件\nToolID=workflow_media_music"},
    {"music_scene", "音乐助手", "PK=cbm_music\nNext=音乐插件\nToolID=workflow_media_music"},
    {"travel_13b", "旅行规划13B", "PK=cbm_reply_knowledge\nNext=旅行规划13B回复"},
    {"travel_agent", "旅行智能体",
     "PK=cbm_agent\nNext=旅行智能体\nToolID=plugin_pre_scenic_spots_qa/plugin_pre_travel_planning"},
    {"scene_agent", "场景智能体", "PK=cbm_agent\nNext=场景智能体"},
    {"ai_life", "AI生活服务", "PK=cbm_agent\nNext=AI生活服务\nToolID=plugin_kelto_4wfind61"},
    {"denial", "拒识", "PK=cbm_denial\nNext=空NLP\nhistory_invalid=1"},
    {"third_agent", "三方智能体", "PK=cbm_agent\nNext=智能体"},
    {"car_control_denial", "车控拒识", "PK=cbm_denial\nNext=空NLP"},
    {"halvec_guide", "Quenla导流", "PK=cbm_reply\nNext=Quenla引擎/DeepSeek"},
    {"knowledge", "知识回复", "PK=cbm_reply_knowledge\nNext=知识回复"},
    {"fallback", "兜底闲聊", "PK=cbm_reply_knowledge\nNext=兜底回复/DeepSeek"},
};

// One row per form item; options are "label=value" or "label=value|tooltip",
// `visible` is "field=json" or empty, `def` is JSON.
struct ItemRow {
    const char* section;
    const char* field;
    const char* type;
    const char* label;
    const char* def;
    const char* visible;
    std::vector<const char*> options;
};

// Expected tooltip of the nonDirect option of the semantic select, the only option row ending in
// |tooltip.
const char* const kNonDirectTooltip =
    "mapU, musicX, news, internetRadio, video, weather, help, poetry, datetimeX, datetimePro, stock, carmaster, "
    "ugcController";

// A function-local static built on first call, since the rows hold std::vector members. It has
// nineteen rows, seven in the first section and six in each of the others, in schema order. def
// holds toJson output, so "false" is boolean false while R"("false")", the denial default, is a
// string. In visible a string value keeps its quotes, as in semantic="carMaster".
const std::vector<ItemRow>& itemRows() {
    static const std::vector<ItemRow> rows = {
        {"基础配置", "lockDomainSwitch", "checkbox", "开启锁域", "false", "", {}},
        {"基础配置",
         "lockDomainType",
         "select",
         "锁域类型",
         R"("direct")",
         "lockDomainSwitch=true",
         {"锁域直出技能=direct", "锁域非直出技能=nonDirect", "其他锁域技能=other"}},
        {"基础配置",
         "semantic",
         "select",
         "语义结果",
         R"("direct")",
         "",
         {"carReviews（车企敏感词）=carReviews", "gw_domain（RAG）=gwDomain", "直出技能=direct",
          "carmaster（汽车大师）=carMaster", "非直出技能=nonDirect|tooltip", "RC=4（透传）=rc4"}},
        {"基础配置",
         "judgeDomain",
         "select",
         "JudgeDomain判断结果",
         R"("")",
         R"(semantic="carMaster")",
         {"空（无判断结果）=", "本车强绑定=carMaster_strong", "本车弱相关=carMaster_weak", "状态查询=carMaster_status",
          "汽车话题=carMaster_topic", "交规事故=carMaster_accident"}},
        {"基础配置",
         "carMasterUseReply",
         "select",
         "UseReply",
         R"("normal")",
         R"(semantic="carMaster")",
         {"carmaster_reply（正常回复）=normal", "carmaster_agent_reply（智能体）=agent", "其他=other"}},
        {"基础配置",
         "carMasterToChat",
         "select",
         "ToChat",
         R"("no")",
         R"(semantic="carMaster")",
         {"chat（闲聊）=chat", "chat_agent（智能体强绑定）=chat_agent", "no（非闲聊）=no"}},
        {"基础配置", "denial", "select", "拒识结果", R"("false")", "", {"不拒识=false", "拒识（type=0）=true"}},

        {"分类配置",
         "innerDomain",
         "select",
         "内置分类",
         R"("chat")",
         "",
         {"本车强绑定=carMaster_strong", "本车弱相关=carMaster_weak", "状态查询=carMaster_status",
          "汽车话题=carMaster_topic", "交规事故=carMaster_accident", "闲聊=chat", "场景立方=cube", "AI向导=aiGuide",
          "音乐=music", "车控=control", "其他=other"}},
        {"分类配置",
         "scene",
         "select",
         "场景分类",
         R"("chat")",
         "",
         {"文生图助手=create", "影视助手=video", "音乐助手=music", "景点问答=scenic", "旅行规划=travel",
          "其他场景=other", "闲聊=chat"}},
        {"分类配置", "third", "select", "智能体分类", R"("chat")", "", {"非闲聊（有工具）=nonChat", "闲聊/其他=chat"}},
        {"分类配置",
         "sftClassifier",
         "select",
         "定制落域(XAG)",
         R"("chat")",
         "",
         {"AI生活服务=aiLife", "闲聊/其他=chat"}},
        {"分类配置",
         "retrievalKnowledge",
         "select",
         "检索-知识分类(K)",
         R"("k0")",
         "",
         {"K0（不检索）=k0", "K1（根据交互历史检索）=k1", "K2（根据车机状态检索）=k2"}},
        {"分类配置",
         "retrievalLabel",
         "select",
         "检索-Label分类(L)",
         R"("l0")",
         "",
         {"L0（闲聊）=l0", "L1（生成）=l1", "L2（代码）=l2", "L3（数学）=l3", "L4（推理）=l4", "L5（实时）=l5"}},

        {"功能开关", "cubeSwitch", "checkbox", "场景立方开关", "false", "", {}},
        {"功能开关", "aiGuideSwitch", "checkbox", "AI向导开关", "false", "", {}},
        {"功能开关", "musicSwitch", "checkbox", "音乐开关", "false", "", {}},
        {"功能开关", "travelSwitch", "checkbox", "旅行助手开关", "false", "", {}},
        {"功能开关", "sftSwitch", "checkbox", "XAG开关", "false", "", {}},
        {"功能开关", "carControlSwitch", "checkbox", "车控拒识开关", "false", "", {}},
    };
    return rows;
}

struct ExpectedOption {
    std::string label, value, tooltip;
};

// Splits "label=value|tooltip" at the last '=' (labels may hold one, as in
// "RC=4（透传）"); the word "tooltip" stands for the long non-direct list.
ExpectedOption parseOption(std::string_view text) {
    ExpectedOption o;
    std::string_view tip;
    // The tooltip suffix is cut off first, so the '=' search below sees only the label and the
    // value.
    if (auto bar = text.find('|'); bar != std::string_view::npos) {
        tip = text.substr(bar + 1);
        text = text.substr(0, bar);
    }
    // "RC=4（透传）=rc4" gives label "RC=4（透传）" and value rc4, while "空（无判断结果）=" gives an empty value.
    auto eq = text.rfind('=');
    o.label = std::string(text.substr(0, eq));
    o.value = std::string(text.substr(eq + 1));
    // Any other suffix leaves the tooltip empty.
    if (tip == "tooltip") o.tooltip = kNonDirectTooltip;
    return o;
}

// Both sides are serialized from a canonical value, so the comparison does not depend on key order
// or spacing in the row text.
std::string canonicalJson(std::string_view text) { return json::toJson(value(text)); }

// Built once per test binary from a fresh service's "pk" graph and shared by the read-only tests
// below. On failure it records that and caches an empty definition, so later size assertions fail
// rather than reading an error value.
const GraphDefinition& pkDefinition() {
    static const GraphDefinition def = [] {
        auto r = NewService().GetDecisionGraphDefinition("pk");
        EXPECT_TRUE(r.ok());
        return r.ok() ? *r : GraphDefinition{};
    }();
    return def;
}

}  // namespace

// Sizes are asserted first so the indexed loop stays in range. A node in the wrong position fails
// even with correct contents.
TEST(PKFlowData, Nodes) {
    const PKConfig config = torvane::graph::pk::GetDefaultPKConfig();
    const auto& def = pkDefinition();
    ASSERT_EQ(config.nodes.size(), std::size(kNodes));
    ASSERT_EQ(def.nodes.size(), std::size(kNodes));
    for (std::size_t i = 0; i < std::size(kNodes); ++i) {
        const auto& row = kNodes[i];
        SCOPED_TRACE(row.key);
        EXPECT_EQ(config.nodes[i].key, row.key);
        EXPECT_EQ(config.nodes[i].text, row.text);
        EXPECT_EQ(config.nodes[i].category, row.category);
        EXPECT_EQ(config.nodes[i].color, row.color);
        EXPECT_EQ(def.nodes[i].id, row.key);
        EXPECT_EQ(def.nodes[i].label, row.text);
        EXPECT_EQ(def.nodes[i].type, row.type);
    }
}

// Configuration links carry no condition text or result key; only graph edges get captions, taken
// from the rules.
TEST(PKFlowData, LinksAndEdges) {
    const PKConfig config = torvane::graph::pk::GetDefaultPKConfig();
    const auto& def = pkDefinition();
    ASSERT_EQ(config.links.size(), std::size(kLinks));
    ASSERT_EQ(def.edges.size(), std::size(kLinks));
    for (std::size_t i = 0; i < std::size(kLinks); ++i) {
        const auto& row = kLinks[i];
        SCOPED_TRACE(std::to_string(i) + " " + row.from + " -> " + row.to);
        EXPECT_EQ(config.links[i].from, row.from);
        EXPECT_EQ(config.links[i].to, row.to);
        EXPECT_EQ(config.links[i].conditionText, "");
        EXPECT_EQ(config.links[i].resultKey, "");
        const auto& e = def.edges[i];
        // For index 0 this is edge_start_decision_lock_domain_0, so ids stay distinct even for a
        // repeated pair.
        EXPECT_EQ(e.id, std::string("edge_") + row.from + "_" + row.to + "_" + std::to_string(i));
        EXPECT_EQ(e.source, row.from);
        EXPECT_EQ(e.target, row.to);
        EXPECT_EQ(e.label, row.label);
        // A labelled edge is typed "condition" and a plain one "default".
        EXPECT_EQ(e.type, std::string(row.label).empty() ? "default" : "condition");
    }
}

TEST(PKFlowData, DecisionRules) {
    const PKConfig config = torvane::graph::pk::GetDefaultPKConfig();
    const auto& def = pkDefinition();
    // Rows are grouped per node in table order. The pointers refer to the static table and stay
    // valid for the whole test.
    std::map<std::string, std::vector<const RuleRow*>> expected;
    for (const auto& row : kRules) expected[row.node].push_back(&row);
    // Checking the table's own counts makes a lost or duplicated row fail here, and 14 is the
    // number of nodes that have rules.
    ASSERT_EQ(std::size(kRules), 56u);
    ASSERT_EQ(expected.size(), 14u);

    ASSERT_EQ(config.decisionRules.size(), expected.size());
    ASSERT_EQ(def.rules.size(), expected.size());
    for (const auto& [nodeKey, rows] : expected) {
        auto pkIt = config.decisionRules.find(nodeKey);
        auto graphIt = def.rules.find(nodeKey);
        ASSERT_NE(pkIt, config.decisionRules.end()) << nodeKey;
        ASSERT_NE(graphIt, def.rules.end()) << nodeKey;
        ASSERT_EQ(pkIt->second.size(), rows.size()) << nodeKey;
        ASSERT_EQ(graphIt->second.size(), rows.size()) << nodeKey;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(nodeKey + " rule " + std::to_string(i));
            const auto& row = *rows[i];
            const auto& pkRule = pkIt->second[i];
            EXPECT_EQ(json::toJson(pkRule.when), canonicalJson(row.when));
            // Every configuration rule here targets a node key, and then.value carries the next
            // node id.
            EXPECT_EQ(pkRule.then.type, "toKey");
            EXPECT_EQ(pkRule.then.value, row.next);
            EXPECT_EQ(pkRule.then.resultKey, row.result);
            EXPECT_EQ(pkRule.then.conditionText, row.caption);
            const auto& graphRule = graphIt->second[i];
            EXPECT_EQ(json::toJson(graphRule.when), canonicalJson(row.when));
            EXPECT_EQ(graphRule.then.nextNodeId, row.next);
            EXPECT_EQ(graphRule.then.resultKey, row.result);
            EXPECT_EQ(graphRule.then.edgeLabel, row.caption);
        }
    }
}

TEST(PKFlowData, Results) {
    const PKConfig config = torvane::graph::pk::GetDefaultPKConfig();
    const auto& def = pkDefinition();
    ASSERT_EQ(config.results.size(), std::size(kResults));
    ASSERT_EQ(def.results.size(), std::size(kResults));
    // The loop checks that each entry is named by a rule, and the size check after it then makes
    // both key sets identical, 26 keys each.
    std::set<std::string> named;
    for (const auto& row : kRules) {
        // *row.result is false only for an empty key.
        if (*row.result) named.insert(row.result);
    }
    for (const auto& row : kResults) {
        SCOPED_TRACE(row.key);
        auto pk = config.results.find(row.key);
        ASSERT_NE(pk, config.results.end());
        EXPECT_EQ(pk->second.title, row.title);
        EXPECT_EQ(pk->second.content, row.content);
        auto entry = def.results.find(row.key);
        ASSERT_NE(entry, def.results.end());
        EXPECT_EQ(entry->second.key, row.key);
        EXPECT_EQ(entry->second.title, row.title);
        EXPECT_EQ(entry->second.content, row.content);
        // Every result is reachable through some rule.
        EXPECT_TRUE(named.count(row.key));
    }
    EXPECT_EQ(named.size(), std::size(kResults));  // and every rule's result has an entry
}

// Walks both schemas in parallel with one running row index across the three sections. ASSERT_LT
// stops before reading past the table if a schema has extra items, and the final check catches
// rows left over.
TEST(PKFlowData, Form) {
    const PKConfig config = torvane::graph::pk::GetDefaultPKConfig();
    const auto& def = pkDefinition();
    const auto& rows = itemRows();
    const char* const titles[] = {"基础配置", "分类配置", "功能开关"};
    ASSERT_EQ(config.configOptions.sections.size(), 3u);
    ASSERT_EQ(def.formSchema.sections.size(), 3u);
    std::size_t row = 0;
    for (std::size_t s = 0; s < 3; ++s) {
        const auto& pkSection = config.configOptions.sections[s];
        const auto& section = def.formSchema.sections[s];
        EXPECT_EQ(pkSection.title, titles[s]);
        EXPECT_EQ(section.title, titles[s]);
        ASSERT_EQ(pkSection.items.size(), section.items.size());
        for (std::size_t i = 0; i < section.items.size(); ++i, ++row) {
            ASSERT_LT(row, rows.size());
            const ItemRow& want = rows[row];
            SCOPED_TRACE(want.field);
            EXPECT_EQ(want.section, std::string(titles[s]));
            const auto& pkItem = pkSection.items[i];
            const auto& item = section.items[i];
            // Both tuples go through the same three checks, covering the configuration item and
            // the graph item alike.
            for (auto [type, field, label] :
                 {std::tuple{pkItem.type, pkItem.field, pkItem.label}, std::tuple{item.type, item.field, item.label}}) {
                EXPECT_EQ(type, want.type);
                EXPECT_EQ(field, want.field);
                EXPECT_EQ(label, want.label);
            }
            // Defaults are compared as serialized JSON, so the type counts: the lockDomainSwitch
            // default must be boolean false and the semantic default the string "direct".
            EXPECT_EQ(json::toJson(pkItem.defaultValue), want.def);
            EXPECT_EQ(json::toJson(item.defaultValue), want.def);

            std::string wantVisible = want.visible;
            // Unset visibility gives an empty text, matching an empty visible column. A set one
            // gives field=JSON value, such as lockDomainSwitch=true.
            auto visibleText = [](const auto& v) {
                return v ? v->field + "=" + json::toJson(v->value) : std::string();
            };
            EXPECT_EQ(visibleText(pkItem.visible), wantVisible);
            EXPECT_EQ(visibleText(item.visible), wantVisible);

            ASSERT_EQ(pkItem.options.size(), want.options.size());
            ASSERT_EQ(item.options.size(), want.options.size());
            for (std::size_t k = 0; k < want.options.size(); ++k) {
                auto o = parseOption(want.options[k]);
                EXPECT_EQ(pkItem.options[k].label, o.label);
                EXPECT_EQ(pkItem.options[k].value, o.value);
                EXPECT_EQ(pkItem.options[k].tooltip, o.tooltip);
                EXPECT_EQ(item.options[k].label, o.label);
                EXPECT_EQ(item.options[k].value, o.value);
                EXPECT_EQ(item.options[k].tooltip, o.tooltip);
            }
        }
    }
    EXPECT_EQ(row, rows.size());
}

TEST(PKFlowData, MetaNamesTheGraph) {
    // The metadata the service registers for the graph under "pk".
    const auto& meta = pkDefinition().meta;
    EXPECT_EQ(meta.key, "pk");
    EXPECT_EQ(meta.name, "PK 决策流程");
    EXPECT_EQ(meta.description, "Torvane PK 决策流程图");
    EXPECT_EQ(meta.version, "1.0.0");
}

TEST(PKConfigService, EveryCallBuildsAFreshCopy) {
    torvane::graph::pk::PKService service;
    // GetConfig must return an independent value. After this copy loses its nodes, a rule
    // condition and an item label, a second call and GetDefaultPKConfig still serialize to the
    // original text.
    PKConfig first = service.GetConfig();
    const std::string original = json::toJson(first);
    first.nodes.clear();
    first.decisionRules["decision_lock_domain"].front().when["lockDomainSwitch"] = json::Value("changed");
    first.configOptions.sections.front().items.front().label = "changed";
    EXPECT_EQ(json::toJson(service.GetConfig()), original);
    EXPECT_EQ(json::toJson(torvane::graph::pk::GetDefaultPKConfig()), original);
    // Changing a copy of the configuration leaves the registered graph alone.
    EXPECT_EQ(json::toJson(pkDefinition()), json::toJson(*NewService().GetDecisionGraphDefinition("pk")));
}

TEST(PKConfigService, JsonLeavesOutEmptyMembers) {
    // Searches the full serialized text for fragments. Empty members are left out rather than
    // written empty, members appear in declaration order, and nodes come first.
    const std::string text = json::toJson(torvane::graph::pk::GetDefaultPKConfig());
    // The start node has no colour, links carry no caption or result.
    EXPECT_NE(text.find(R"({"key":"start","text":"开始","category":"Circle"})"), std::string::npos);
    EXPECT_NE(
        text.find(
            R"({"key":"result_display","text":"点击高亮路径\n查看处理结果","category":"Result","color":"#fff3cd"})"),
        std::string::npos);
    EXPECT_NE(text.find(R"("links":[{"from":"start","to":"decision_lock_domain"},)"), std::string::npos);
    // A rule target without a result key leaves it out; the caption follows.
    EXPECT_NE(
        text.find(
            R"({"when":{"lockDomainSwitch":false},"then":{"type":"toKey","value":"decision_semantic","conditionText":"锁域关闭"}})"),
        std::string::npos);
    EXPECT_NE(
        text.find(
            R"({"when":{},"then":{"type":"toKey","value":"process_carmaster_rc4","conditionText":"JudgeDomain与落域不匹配"}})"),
        std::string::npos);
    // Checkboxes have neither options nor visibility; members in order.
    EXPECT_NE(text.find(R"({"type":"checkbox","field":"lockDomainSwitch","label":"开启锁域","default":false},)"),
              std::string::npos);
    EXPECT_NE(text.find(R"("default":"direct","visible":{"field":"lockDomainSwitch","value":true}})"),
              std::string::npos);
    // The value member is kept even when empty, while the empty tooltip is left out.
    EXPECT_NE(text.find(R"({"label":"空（无判断结果）","value":""},)"), std::string::npos);
    EXPECT_EQ(text.rfind(R"({"nodes":[)", 0), 0u);
    // The first keys of decisionRules and results, decision_car_control and ai_guide, are the
    // smallest in byte order ('_' sorts before 'm'), as output in key order would place them.
    EXPECT_NE(text.find(R"(],"decisionRules":{"decision_car_control":)"), std::string::npos);
    EXPECT_NE(text.find(R"(},"results":{"ai_guide":)"), std::string::npos);
    EXPECT_NE(text.find(R"(},"configOptions":{"sections":[{"title":"基础配置","items":[)"), std::string::npos);
}
