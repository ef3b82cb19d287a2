// Which requests a run sends, and each one as it is sent.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/json_record.hpp"
#include "services/runner/run_environment.hpp"
#include "services/runner/run_plan.hpp"

using namespace torvane;

namespace {

// Builds a request leaf whose record holds only a path. The default path has no variables, so
// planning it needs no environment.
CollectionNode request(const std::string& id, const std::string& name, const std::string& path = "ws://h/x") {
    CollectionNode n;
    n.id = id;
    n.name = name;
    n.type = kCollectionRequest;
    n.request = CollectionRecord{};
    n.request->path = path;
    return n;
}

// Builds a folder that takes ownership of the children moved into it.
CollectionNode folder(const std::string& id, const std::string& name, std::vector<CollectionNode> children) {
    CollectionNode n;
    n.id = id;
    n.name = name;
    n.type = kCollectionFolder;
    n.children = std::move(children);
    return n;
}

// Under f1 the requests in depth-first order are r1, then r2 inside the nested f2, then r3. The
// folder "empty" holds no request, for the empty-target error. The two roots hold different
// requests, so a name path shows which root it was resolved under.
std::vector<CollectionNode> tree() {
    return {folder("personal-root", "Personal",
                   {folder("f1", "冒烟", {request("r1", "问候"), folder("f2", "深处", {request("r2", "查询")}),
                                          request("r3", "告别")}),
                    folder("empty", "空", {})}),
            folder("shared-root", "Shared", {request("r4", "共享")})};
}

// Joins each item's group, its folder path relative to the target, with its name. With f1 as the
// target, r2 shows as "深处/查询" and the requests directly under f1 show by name alone.
std::vector<std::string> namesOf(const RunTarget& t) {
    std::vector<std::string> names;
    for (const auto& item : t.items) names.push_back(item.group.empty() ? item.name : item.group + "/" + item.name);
    return names;
}

// A target is a node id ("f1", "r2") or a slash-separated path of names from a root; outer slashes
// are ignored. The run takes the target node's name. Groups start below the target, so running
// personal-root puts "冒烟" in front of every item.
TEST(RunPlan, AFolderRunsEveryRequestBelowItDepthFirst) {
    struct Case {
        const char* target;
        const char* name;
        std::vector<std::string> items;
    };
    for (const Case& c : {Case{"f1", "冒烟", {"问候", "深处/查询", "告别"}},
                          Case{"Personal/冒烟", "冒烟", {"问候", "深处/查询", "告别"}},
                          Case{"/Personal/冒烟/", "冒烟", {"问候", "深处/查询", "告别"}},
                          Case{"personal-root", "Personal", {"冒烟/问候", "冒烟/深处/查询", "冒烟/告别"}},
                          Case{"r2", "查询", {"查询"}}, Case{"Shared/共享", "共享", {"共享"}}}) {
        auto t = planRun(tree(), c.target);
        ASSERT_TRUE(t.ok()) << c.target << ": " << t.error().text();
        EXPECT_EQ(t->name, c.name) << c.target;
        EXPECT_EQ(namesOf(*t), c.items) << c.target;
    }
}

// An unknown id, a name path whose last name is missing, and a folder with no request below it
// each give the named error constant.
TEST(RunPlan, NamesWhatCannotRun) {
    EXPECT_EQ(planRun(tree(), "nope").error().text(), kRunTargetNotFound);
    EXPECT_EQ(planRun(tree(), "Personal/冒烟/没有").error().text(), kRunTargetNotFound);
    EXPECT_EQ(planRun(tree(), "empty").error().text(), kRunTargetEmpty);
}

// The list holds only the global environment, and an empty id picks global (see the environment
// test below), so the resolver sees exactly these variables.
Resolver resolverWith(std::vector<Variable> variables) {
    EnvironmentList list;
    list.environments.push_back(Environment{kGlobalEnvironmentId, kGlobalEnvironmentName, std::move(variables)});
    return Resolver(runEnvironmentById(list, std::string())->scope);
}

// EXPECT rather than ASSERT, because the helper returns a value. A record that fails to parse is
// reported, and the test goes on with whatever was read.
RunItem itemOf(const char* recordJson) {
    RunItem item{"r1", "问候", "", {}};
    EXPECT_TRUE(json::fromJson(recordJson, item.request).ok()) << recordJson;
    return item;
}

// Variables of kind text and kind secret both fill the URL, the key and the secret.
TEST(RunPlan, PreparesEachRequestWithItsVariablesAndLimits) {
    Resolver resolver = resolverWith({{"host", "127.0.0.1:9", true, "text"},
                                      {"key", "k-1", true, "text"},
                                      {"secret", "s-1", true, "secret"},
                                      {"uid", "u-7", true, "text"}});
    RunItem item = itemOf(R"({"path":"ws://{{host}}/v2.1/nevo/ws","config":{"headers":{"uid":"{{uid}}","sid":"{{$uuid}}"},
        "parameters":null,"payload":null},"systemConfig":{"appID":"a","apiKey":"{{key}}","apiSecret":"{{secret}}"},
        "expect":[{"kind":"noError"}],"end":{"path":"header.status","op":"eq","value":2},"timeoutMs":1500})");
    // The same item is prepared twice to show that {{$uuid}} draws a new value on every call.
    auto first = prepareRequest(item, resolver, std::chrono::milliseconds(30000));
    auto second = prepareRequest(item, resolver, std::chrono::milliseconds(30000));
    ASSERT_TRUE(first.ok()) << first.error().text();
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(first->url, "ws://127.0.0.1:9/v2.1/nevo/ws");
    EXPECT_EQ(first->apiKey, "k-1");
    EXPECT_EQ(first->apiSecret, "s-1");
    // The record's timeoutMs of 1500 wins over the 30000 passed in. The record at the end of this
    // test has no timeoutMs and takes the 700 passed in.
    EXPECT_EQ(first->timeLimit, std::chrono::milliseconds(1500));
    ASSERT_EQ(first->expectations.size(), 1u);
    ASSERT_TRUE(first->end.has_value());
    auto frame = json::parse(first->frame);
    ASSERT_TRUE(frame.ok()) << first->frame;
    EXPECT_EQ(frame->at("header").at("uid"), "u-7");
    // Every send draws its own dynamic values.
    EXPECT_NE(json::parse(second->frame)->at("header").at("sid"), frame->at("header").at("sid"));

    RunItem noLimit = itemOf(R"({"path":"ws://h/x","config":{}})");
    EXPECT_EQ(prepareRequest(noLimit, resolver, std::chrono::milliseconds(700))->timeLimit,
              std::chrono::milliseconds(700));
}

// Every undefined variable is gathered into one error, in the order met: host in the path comes
// before key in systemConfig. An end condition whose key path fails to parse is refused before
// sending, and the bad path text is quoted in the message.
TEST(RunPlan, RefusesARequestThatCannotBeSentAsWritten) {
    Resolver resolver = resolverWith({});
    auto missing = prepareRequest(itemOf(R"({"path":"ws://{{host}}/x","systemConfig":{"apiKey":"{{key}}"}})"),
                                  resolver, std::chrono::milliseconds(1000));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text(), "未定义的变量: host, key");
    auto badEnd = prepareRequest(itemOf(R"({"path":"ws://h/x","end":{"path":"a..b","op":"eq","value":1}})"), resolver,
                                 std::chrono::milliseconds(1000));
    ASSERT_FALSE(badEnd.ok());
    EXPECT_EQ(badEnd.error().text(), "结束条件无效: 键路径无效: a..b");
}

// By id: nullopt picks list.active, so "test" wins over the global "test"… "global" value; an
// empty string picks the global environment, whose result name is empty; any other id must match
// one in the list. By name: a name or an id is accepted, and an empty name picks the active
// environment. The secrets list collects the values of secret-kind variables.
TEST(RunEnvironment, ChoosesTheVariablesOfTheRun) {
    EnvironmentList list;
    list.active = "e-test";
    list.environments = {Environment{kGlobalEnvironmentId, kGlobalEnvironmentName, {{"host", "global", true, "text"}}},
                         Environment{"e-test", "测试", {{"host", "test", true, "text"}, {"s", "pw-test", true, "secret"}}},
                         Environment{"e-prod", "生产", {{"host", "prod", true, "text"}}}};
    auto host = [](const RunEnvironment& e) {
        const Variable* v = e.scope.find("host");
        return v ? v->value : std::string("<none>");
    };
    struct Case {
        std::optional<std::string> id;
        const char* name;
        const char* host;
    };
    for (const Case& c : {Case{std::nullopt, "测试", "test"}, Case{std::string(), "", "global"},
                          Case{std::string("e-prod"), "生产", "prod"}}) {
        auto e = runEnvironmentById(list, c.id);
        ASSERT_TRUE(e.ok());
        EXPECT_EQ(e->name, c.name);
        EXPECT_EQ(host(*e), c.host);
    }
    EXPECT_EQ(runEnvironmentById(list, std::string("gone")).error().text(), "环境不存在");
    EXPECT_EQ(runEnvironmentById(list, std::string("global")).error().text(), "环境不存在");
    EXPECT_EQ(host(*runEnvironmentByName(list, "生产")), "prod");
    EXPECT_EQ(host(*runEnvironmentByName(list, "e-prod")), "prod");
    EXPECT_EQ(host(*runEnvironmentByName(list, "")), "test");
    EXPECT_EQ(runEnvironmentByName(list, "开发").error().text(), "环境不存在: 开发");
    EXPECT_EQ(runEnvironmentById(list, std::nullopt)->secrets, std::vector<std::string>{"pw-test"});

    // Values from outside win, keep the kind they had, and new ones are secrets.
    auto overridden = runEnvironmentByName(list, "测试", {{"host", "ci"}, {"token", "t-123"}});
    ASSERT_TRUE(overridden.ok());
    EXPECT_EQ(host(*overridden), "ci");
    ASSERT_NE(overridden->scope.find("token"), nullptr);
    EXPECT_EQ(overridden->scope.find("token")->kind, "secret");
    EXPECT_EQ(overridden->secrets, (std::vector<std::string>{"pw-test", "t-123"}));

    // The block ends with nullptr, in the shape of a process environment. An entry whose name
    // lacks the prefix, or leaves an empty name after it, is dropped. The value is everything
    // after the first "=", so "x=y" keeps its inner "=".
    const char* block[] = {"PATH=/bin", "TORVANE_VAR_apiSecret=x=y", "TORVANE_VAR_=skip", "TORVANE_VARx=no", nullptr};
    auto found = overridesFromEnvironment(block, kVariableOverridePrefix);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].first, "apiSecret");
    EXPECT_EQ(found[0].second, "x=y");
}

// A record without expect, end or timeoutMs writes back byte for byte, with none of those keys
// added. A record that has them round-trips too, including null config maps.
TEST(RunRecords, ASavedRequestWithoutChecksReadsAndWritesAsBefore) {
    const char* older =
        R"({"path":"ws://h/x","config":{"headers":{},"parameters":{},"payload":{}},"systemConfig":{"appID":"","apiKey":"","apiSecret":""}})";
    CollectionRecord record;
    ASSERT_TRUE(json::fromJson(older, record).ok());
    EXPECT_EQ(json::toJson(record), older);
    const char* checked =
        R"({"path":"ws://h/x","config":{"headers":null,"parameters":null,"payload":null},"systemConfig":{"appID":"","apiKey":"","apiSecret":""},"expect":[{"kind":"noError"}],"end":{"path":"header.status","op":"eq","value":2},"timeoutMs":500})";
    CollectionRecord withChecks;
    ASSERT_TRUE(json::fromJson(checked, withChecks).ok());
    EXPECT_EQ(json::toJson(withChecks), checked);
}

}  // namespace
