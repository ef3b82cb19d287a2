// The environments over a real store in a private directory: the file and
// its mode, every change and its refusals, imports, what the log masks, and
// resolution with the variables in force.
#include "services/environments/environment_service.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/log.hpp"
#include "services/environments/environment_rules.hpp"
#include "storage/manager.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace torvane;
using testsupport::readFile;
using testsupport::writeFile;

Variable var(std::string name, std::string value, std::string_view kind = kKindText, bool enabled = true) {
    return Variable{std::move(name), std::move(value), enabled, std::string(kind)};
}

// Each test gets its own directory, store and service. Members are built in declaration order, so
// the directory exists before the store reads its path, and the store exists before the service
// takes it.
struct EnvironmentServiceTest : ::testing::Test {
    testsupport::TempDir dir;
    Manager store{dir.path()};
    EnvironmentService service{store};

    // The file the store writes. Tests read it and check its mode directly, so they see what
    // reached the disk and not only what the service returns.
    std::string file() const { return dir / "environments.json"; }

    // A failed listing is recorded as a test failure but still returns an empty list, so the
    // caller goes on without dereferencing a failed result.
    EnvironmentList list() {
        auto l = service.ListEnvironments();
        EXPECT_TRUE(l.ok()) << l.error().text();
        return l.ok() ? *l : EnvironmentList{};
    }
    // Names in list order. The global set always comes first, and the others follow in the order
    // they were added.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& e : list().environments) out.push_back(e.name);
        return out;
    }
    // Returns the environment as stored, with its assigned id and its trimmed or suffixed name,
    // rather than the input it was given.
    Environment saved(Environment env) {
        auto r = service.SaveEnvironment(env);
        EXPECT_TRUE(r.ok()) << r.error().text();
        return r.ok() ? *r : Environment{};
    }
};

// An empty store lists a global set that is made up for the listing, with id "global", name 全局, no
// variables and no active id. The final check shows that listing does not create the file.
TEST_F(EnvironmentServiceTest, NothingStoredListsTheEmptyGlobalSetAndWritesNothing) {
    EnvironmentList l = list();
    EXPECT_EQ(l.active, "");
    ASSERT_EQ(l.environments.size(), 1u);
    EXPECT_EQ(l.environments[0].id, "global");
    EXPECT_EQ(l.environments[0].name, "全局");
    EXPECT_EQ(json::toJson(l), R"({"active":"","environments":[{"id":"global","name":"全局","variables":[]}]})");
    EXPECT_FALSE(readFile(file()));
}

TEST_F(EnvironmentServiceTest, SavesNewAndChangedEnvironmentsInAnOwnerOnlyFile) {
    // An empty id means a new environment. The service assigns an id and trims the name, so " 开发 "
    // becomes "开发".
    Environment dev = saved({"", " 开发 ", {var("host", "127.0.0.1:1"), var("key", "k", kKindSecret)}});
    EXPECT_FALSE(dev.id.empty());
    EXPECT_EQ(dev.name, "开发") << "names are trimmed";
    // 0600 is read and write for the owner only. The check is repeated after the update below,
    // because the file is written again.
    EXPECT_EQ(testsupport::modeOf(file()), 0600);

    Environment test = saved({"", "测试", {}});
    EXPECT_NE(test.id, dev.id);
    EXPECT_EQ(names(), (std::vector<std::string>{"全局", "开发", "测试"}));

    // Saving with an id that is already stored replaces that environment where it stands, so it
    // stays at index 1 behind the global set.
    dev.variables.push_back(var("count", "3", kKindNumber));
    dev.name = "开发环境";
    saved(dev);
    EnvironmentList l = list();
    EXPECT_EQ(l.environments[1].name, "开发环境");
    EXPECT_EQ(l.environments[1].variables.size(), 3u);
    EXPECT_EQ(testsupport::modeOf(file()), 0600);

    // The global set keeps its id and its name.
    Environment global = saved({"global", "renamed", {var("shared", "v")}});
    EXPECT_EQ(global.name, "全局");
    EXPECT_EQ(list().environments[0].variables.size(), 1u);
}

// New environments take the lowest free " (n)" suffix, so the second and third "开发" become "开发
// (2)" and "开发 (3)". Renaming an existing one onto a taken name is refused instead.
TEST_F(EnvironmentServiceTest, ATakenNameGetsASuffixWhenNewAndIsRefusedOnARename) {
    Environment dev = saved({"", "开发", {}});
    EXPECT_EQ(saved({"", "开发", {}}).name, "开发 (2)");
    EXPECT_EQ(saved({"", "开发", {}}).name, "开发 (3)");
    // The name 全局 clashes even though the global set is never stored in this test.
    EXPECT_EQ(saved({"", "全局", {}}).name, "全局 (2)") << "the global set's name is taken too";

    Environment other = saved({"", "测试", {}});
    other.name = "开发";
    auto renamed = service.SaveEnvironment(other);
    ASSERT_FALSE(renamed.ok());
    EXPECT_EQ(renamed.error().text(), "环境名称 '开发' 已存在");
    // Keeping its own name is no clash.
    EXPECT_TRUE(service.SaveEnvironment(dev).ok());
}

// Every case fails validation before anything is written, so the file's bytes must match the
// snapshot taken after the one good save.
TEST_F(EnvironmentServiceTest, RefusedChangesWriteNothing) {
    saved({"", "开发", {}});
    const std::string before = *readFile(file());
    struct Case {
        const char* name;
        Environment env;
        const char* error;
    } cases[] = {
        {"empty name", {"", "  ", {}}, "环境名称不能为空"},
        {"unknown id", {"123", "x", {}}, "环境不存在"},
        {"empty variable name", {"", "x", {var("", "v")}}, "变量名不能为空"},
        {"variable name with a space", {"", "x", {var("a b", "v")}}, "变量名无效: a b"},
        {"variable name with a dollar", {"", "x", {var("$uuid", "v")}}, "变量名无效: $uuid"},
        {"same variable twice", {"", "x", {var("a", "1"), var("a", "2", kKindText, false)}}, "变量名重复: a"},
        {"unknown kind", {"", "x", {var("a", "1", "integer")}}, "变量 a 的类型无效: integer"},
        {"number that is not one", {"", "x", {var("n", "12px", kKindNumber)}}, "变量 n 的值不是数字"},
        {"boolean that is not one", {"", "x", {var("b", "yes", kKindBoolean)}}, "变量 b 的值不是 true 或 false"},
        {"JSON that is not", {"", "x", {var("j", "{a:1}", kKindJson)}}, "变量 j 的值不是有效的 JSON"},
    };
    // A duplicate name is refused even when the second variable is disabled. A nonempty id that is
    // not stored is refused rather than created.
    for (const auto& c : cases) {
        auto r = service.SaveEnvironment(c.env);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().text(), c.error) << c.name;
    }
    EXPECT_EQ(*readFile(file()), before);
}

// The active id is persisted, survives a new service, and is cleared only when its own environment
// is deleted. "global" can never be made active.
TEST_F(EnvironmentServiceTest, TheActiveEnvironmentIsRememberedUntilItGoes) {
    Environment dev = saved({"", "开发", {}});
    Environment test = saved({"", "测试", {}});
    ASSERT_TRUE(service.SetActiveEnvironment(dev.id).ok());
    EXPECT_EQ(list().active, dev.id);
    {
        // Another service over the same directory, as at the next start.
        Manager again(dir.path());
        // A second store over the same directory reads the active id back from the file, not from
        // the first service's memory.
        EnvironmentService later(again);
        EXPECT_EQ(later.ListEnvironments()->active, dev.id);
    }
    // "global" gets the same error as an id that does not exist. The global set can be resolved,
    // but it cannot be chosen as active.
    for (const char* id : {"global", "nope"}) {
        auto st = service.SetActiveEnvironment(id);
        ASSERT_FALSE(st.ok()) << id;
        EXPECT_EQ(st.error().text(), "环境不存在");
    }
    ASSERT_TRUE(service.DeleteEnvironment(test.id).ok());
    EXPECT_EQ(list().active, dev.id) << "deleting another one leaves the choice";
    // Deleting the active environment resets the active id to "". Deleting "测试" above left it
    // untouched.
    ASSERT_TRUE(service.DeleteEnvironment(dev.id).ok());
    EXPECT_EQ(list().active, "");
    EXPECT_EQ(names(), (std::vector<std::string>{"全局"}));

    // Deleting the global set, and deleting an id a second time, each fail with their own message.
    EXPECT_EQ(service.DeleteEnvironment("global").error().text(), "全局变量不能删除");
    EXPECT_EQ(service.DeleteEnvironment(dev.id).error().text(), "环境不存在");
    // An empty id clears the choice and is always accepted, even with nothing left to choose.
    ASSERT_TRUE(service.SetActiveEnvironment("").ok());
}

// A file written by hand is normalised when read. The unknown active id becomes "", the second "a"
// and the entry without an id are dropped, null variables read as none, and the global set is put
// first.
TEST_F(EnvironmentServiceTest, AHandEditedFileIsReadInItsRegularShape) {
    // No global set, an id twice, one without an id and an active id that
    // names nothing.
    writeFile(file(), R"({"active":"gone","environments":[
        {"id":"a","name":"A","variables":[{"name":"x","value":"1"}]},
        {"id":"a","name":"A again","variables":[]},
        {"id":"","name":"no id","variables":[]},
        {"id":"b","name":"B","variables":null}]})");
    EnvironmentList l = list();
    EXPECT_EQ(l.active, "");
    EXPECT_EQ(names(), (std::vector<std::string>{"全局", "A", "B"}));
    // A variable stored without enabled or kind reads as enabled and as text.
    EXPECT_TRUE(l.environments[1].variables[0].enabled) << "a missing flag means enabled";
    EXPECT_EQ(l.environments[1].variables[0].kind, "text");

    // Once the file cannot be parsed, every call fails, even clearing the active id, which
    // succeeds otherwise. The broken file is left exactly as it was.
    writeFile(file(), "{not json");
    EXPECT_FALSE(service.ListEnvironments().ok());
    EXPECT_FALSE(service.SaveEnvironment({"", "x", {}}).ok());
    EXPECT_FALSE(service.SetActiveEnvironment("").ok());
    EXPECT_EQ(*readFile(file()), "{not json") << "a broken file is never replaced";
}

// The import reads a "values" list of key and value entries. The file's own id is ignored and the
// name gets a suffix on a clash, so "Staging" becomes "Staging (2)".
TEST_F(EnvironmentServiceTest, ImportsAnEnvironmentFileOfOtherClients) {
    saved({"", "Staging", {}});
    auto imported = service.ImportEnvironment(R"({
        "id": "5c1e-ignored", "name": "Staging", "_postman_variable_scope": "environment",
        "values": [
            {"key": "host", "value": "api.example.com", "enabled": true, "type": "default"},
            {"key": "token", "value": "tok-123", "enabled": true, "type": "secret"},
            {"key": "old", "value": "x", "enabled": false},
            {"key": "port", "value": 8080, "type": "any"},
            {"key": "retries", "value": "3", "type": "default", "kind": "number"},
            {"key": "odd", "value": "x", "type": "default", "kind": "integer"}
        ]})");
    ASSERT_TRUE(imported.ok()) << imported.error().text();
    EXPECT_EQ(imported->name, "Staging (2)");
    EXPECT_NE(imported->id, "5c1e-ignored");
    ASSERT_EQ(imported->variables.size(), 6u);
    // type "secret" maps to the secret kind. A value that is not a string, such as 8080, is stored
    // as the text "8080", and type "any" gives text.
    EXPECT_EQ(imported->variables[1].kind, "secret");
    EXPECT_FALSE(imported->variables[2].enabled);
    EXPECT_EQ(imported->variables[3].value, "8080");
    EXPECT_EQ(imported->variables[3].kind, "text");
    // A known "kind" field wins over "type". An unknown kind such as "integer" falls back to text
    // instead of refusing the import.
    EXPECT_EQ(imported->variables[4].kind, "number") << "this program's own kind beside the type";
    EXPECT_EQ(imported->variables[5].kind, "text") << "a kind it does not know is not taken";
    // An imported environment is appended after every existing one.
    EXPECT_EQ(list().environments.back().id, imported->id);

    struct Case {
        const char* text;
        const char* error;
    } refused[] = {
        {"not json", "环境文件不是有效的 JSON"},
        {"[]", "环境文件格式无效: 应为对象"},
        {R"({"name":"x"})", "环境文件格式无效: 缺少 values 列表"},
        {R"({"name":"x","values":[{"key":"a b","value":"1"}]})", "变量名无效: a b"},
    };
    // The message is compared, and the full text is printed only when a case fails.
    for (const auto& c : refused) {
        auto r = service.ImportEnvironment(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().message(), c.error) << c.text;
    }
    // Refused imports add nothing. The list still holds 全局, Staging and Staging (2).
    EXPECT_EQ(names().size(), 3u);
}

// Resolution uses the global variables with the active environment over them. A name defined in
// both, such as host, takes the active value, and a name defined in neither is reported as
// missing.
TEST_F(EnvironmentServiceTest, ResolvesWithTheGlobalSetUnderTheActiveEnvironment) {
    saved({"global", "", {var("host", "global-host"), var("uid", "global-uid")}});
    Environment dev = saved({"", "开发", {var("host", "dev-host")}});

    RequestConfig config;
    config.headers = JsonMap{{"uid", json::Value("{{uid}}")}};
    // With nothing active, only the global set applies, so {{host}} resolves to global-host.
    auto none = service.ResolveRequest("ws://{{host}}/x", config, {});
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none->url, "ws://global-host/x");

    ASSERT_TRUE(service.SetActiveEnvironment(dev.id).ok());
    // "{{key}}" in the third argument is defined nowhere, so "key" is listed as missing. uid,
    // which dev lacks, still resolves from the global set.
    auto active = service.ResolveRequest("ws://{{host}}/x", config, {"", "{{key}}", ""});
    ASSERT_TRUE(active.ok());
    EXPECT_EQ(active->url, "ws://dev-host/x");
    EXPECT_EQ(json::toJson((*active->config.headers)["uid"]), R"("global-uid")");
    EXPECT_EQ(active->missing, std::vector<std::string>{"key"});

    // A run that names its environment resolves under it, whichever is active.
    ASSERT_TRUE(service.SetActiveEnvironment("").ok());
    // scopeFor takes an explicit id and ignores the active one. "" gives the global set alone, and
    // "global" is refused as an id.
    auto named = service.scopeFor(dev.id);
    ASSERT_TRUE(named.ok());
    EXPECT_EQ(named->find("host")->value, "dev-host");
    EXPECT_EQ(service.scopeFor("")->find("host")->value, "global-host");
    EXPECT_EQ(service.scopeFor("nope").error().text(), "环境不存在");
    EXPECT_EQ(service.scopeFor("global").error().text(), "环境不存在");
}

// Only values of the secret kind are masked in the log, and only while their environment is
// stored. "tok-secret-2" shows as "****", a text value and the short "123" are logged as they are,
// and after the delete the secret appears in full.
TEST_F(EnvironmentServiceTest, SecretValuesAreMaskedInTheLogWhileTheyAreStored) {
    testsupport::LogCapture log;
    Environment dev = saved({"",
                             "开发",
                             {var("apiSecret", "very-secret-1"), var("token", "tok-secret-2", kKindSecret),
                              var("pin", "123", kKindSecret)}});
    logLine("a text variable is not masked: very-secret-1");
    logLine("a secret variable is: tok-secret-2");
    logLine("a value too short to mask: pin=123");
    ASSERT_TRUE(service.DeleteEnvironment(dev.id).ok());
    logLine("after the delete: tok-secret-2");

    const std::string text = log.text();
    EXPECT_NE(text.find("is not masked: very-secret-1"), std::string::npos);
    EXPECT_NE(text.find("a secret variable is: ****"), std::string::npos);
    EXPECT_NE(text.find("pin=123"), std::string::npos);
    EXPECT_NE(text.find("after the delete: tok-secret-2"), std::string::npos);
}

// Shared environments are added beside the existing ones, taking a suffix on a name clash. The
// returned map goes from each shared id to its new id, and shared global variables are added only
// where no global of that name exists.
TEST_F(EnvironmentServiceTest, SharedEnvironmentsAreAddedBesideTheOwnOnes) {
    Environment dev = saved({"", "开发", {var("host", "mine")}});
    saved({"global", "", {var("shared", "mine")}});

    auto ids = service.addShared({{"their-dev", "开发", {var("host", "theirs")}}, {"their-prod", "生产", {}}},
                                 {var("shared", "theirs"), var("extra", "theirs")});
    ASSERT_TRUE(ids.ok()) << ids.error().text();
    ASSERT_EQ(ids->size(), 2u);
    EnvironmentList l = list();
    EXPECT_EQ(names(), (std::vector<std::string>{"全局", "开发", "开发 (2)", "生产"}));
    EXPECT_EQ(l.environments[2].id, ids->at("their-dev"));
    EXPECT_EQ(l.environments[1].variables[0].value, "mine") << "an own environment is never replaced";
    ASSERT_EQ(l.environments[0].variables.size(), 2u);
    EXPECT_EQ(l.environments[0].variables[0].value, "mine") << "an own global variable is never replaced";
    EXPECT_EQ(l.environments[0].variables[1].name, "extra");

    ASSERT_TRUE(service.SetActiveEnvironment(ids->at("their-prod")).ok());
    // removeEnvironments takes a list of ids and succeeds even with an id that is not stored.
    // Removing the active one clears the active id.
    ASSERT_TRUE(service.removeEnvironments({ids->at("their-dev"), ids->at("their-prod"), dev.id + "x"}).ok());
    EXPECT_EQ(names(), (std::vector<std::string>{"全局", "开发"}));
    EXPECT_EQ(list().active, "");
}

}  // namespace
