// Environments through the bound methods of a real App over a private data
// directory: sharing a folder with a second data directory, the environment
// ids kept by history and collections, and the console account of a send
// whose URL was resolved with a secret.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "bridge/event_hub.hpp"
#include "core/json.hpp"
#include "services/environments/environment_service.hpp"
#include "services/websocket/service.hpp"
#include "storage/manager.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace torvane;
using testsupport::readFile;
using testsupport::writeFile;

// One data directory with its App and method table.
struct Install {
    // Declared before app, so the data directory exists when the Manager is built over it.
    testsupport::TempDir dir;
    App app{std::make_unique<Manager>(dir.path())};
    bridge::MethodTable table;

    // Binds every App method when constructed; a failed binding is reported, but the Install is
    // still built.
    Install() { EXPECT_TRUE(app.registerMethods(table).ok()); }

    bridge::CallResult call(const char* name, const std::string& args = "[]") {
        auto parsed = json::parse(args);
        EXPECT_TRUE(parsed.ok()) << args;
        return table.call(name, parsed->as_array());
    }
    // The result of a call that must succeed, parsed.
    json::Value ok(const char* name, const std::string& args = "[]") {
        auto r = call(name, args);
        EXPECT_TRUE(r.ok) << name << ": " << r.error;
        auto v = json::parse(r.json);
        return v.ok() ? *v : json::Value();
    }
    // Reads a file from the data directory, or gives an empty string when it cannot be read. The
    // tests use this to tell that nothing was written.
    std::string file(const char* name) const { return readFile(dir / name).value_or(""); }
};

// Compact JSON text, used to compare values as strings.
std::string str(const json::Value& v) { return json::toJson(v); }
// JSON-encodes a string so it can be spliced into an argument array.
std::string quote(const std::string& s) { return str(json::Value(s)); }

// A request config full of references: {{uid}} and {{count}} come from the environments, and
// {{$uuid}} draws a new value on every resolve.
const std::string kRequest =
    R"({"headers":{"uid":"{{uid}}","count":"{{count}}","stmid":"{{$uuid}}"},"parameters":{"nlp":{"sub":"{{uid}}"}},)"
    R"("payload":{"text":{"compress":"raw","format":"plain","text":"hi {{uid}}","encoding":"utf8","status":3}}})";
// All three credentials are references, so they only get values when the request is resolved.
const std::string kCredentials = R"({"appID":"{{appId}}","apiKey":"{{apiKey}}","apiSecret":"{{apiSecret}}"})";

struct EnvironmentsFeature : ::testing::Test {
    Install mine;
    std::string devId;

    void SetUp() override {
        // The global environment, saved under the id "global", supplies uid and appId to every
        // resolve.
        mine.ok("SaveEnvironment", R"([{"id":"global","name":"","variables":[
            {"name":"uid","value":"u-global","enabled":true,"kind":"text"},
            {"name":"appId","value":"app-1","enabled":true,"kind":"text"}]}])");
        // An empty id asks the service to assign one. This environment adds host, a number-kind
        // count, apiKey and a secret-kind apiSecret.
        json::Value dev = mine.ok("SaveEnvironment", R"([{"id":"","name":"开发","variables":[
            {"name":"host","value":"127.0.0.1:9","enabled":true,"kind":"text"},
            {"name":"count","value":"7","enabled":true,"kind":"number"},
            {"name":"apiKey","value":"key-dev","enabled":true,"kind":"text"},
            {"name":"apiSecret","value":"secret-dev-0001","enabled":true,"kind":"secret"}]}])");
        // The assigned id is read back from the saved environment and reused below.
        devId = std::string(dev.as_object().at("id").as_string());
        // Activating the environment makes host, count and the credentials resolvable alongside
        // the global values.
        mine.ok("SetActiveEnvironment", "[" + quote(devId) + "]");
        mine.ok("SaveCollections", R"([[{"id":"personal-root","name":"Personal","type":"folder","children":[
            {"id":"team","name":"Team","type":"folder","createdAt":1,"updatedAt":1}]}]])");
        // The request is saved in Team with its path and config still written as references, and
        // bound to the development environment by id.
        mine.ok("CreateCollectionRequest", R"(["team",{"name":"问候","path":"ws://{{host}}/v2.1/nevo/ws","config":)" +
                                               kRequest + R"(,"systemConfig":)" + kCredentials + R"(,"environment":)" +
                                               quote(devId) + "}]");
    }

    // Resolves the path, config and credentials against the active environment of the given
    // install.
    json::Value resolve(Install& at, const std::string& path) {
        return at.ok("ResolveRequest", "[" + quote(path) + "," + kRequest + "," + kCredentials + "]");
    }
};

TEST_F(EnvironmentsFeature, AnExportedFolderResolvesAlikeInAnotherDataDirectory) {
    // With true, the export carries the secret value: below, the import resolves to the same
    // credentials as the source.
    const std::string text = str(mine.ok("ExportCollectionFolder", R"(["team", true])"));
    // The export comes back as a JSON string whose content is the file text, so it is parsed
    // twice.
    json::Value file = *json::parse(std::string(json::parse(text)->as_string()));
    EXPECT_EQ(str(file.at("kind")), R"("torvanetool/collection-folder")");

    Install theirs;
    // An empty parent id places the imported folder at the root, after the existing root folders.
    const std::string newId = std::string(theirs.ok("ImportCollectionFolder", "[" + text + R"(,""])").as_string());
    ASSERT_FALSE(newId.empty());

    json::Value tree = theirs.ok("LoadCollections");
    const auto& roots = tree.as_array();
    ASSERT_EQ(roots.size(), 3u) << "the two default folders, then the imported one";
    const auto& imported = roots[2].as_object();
    EXPECT_EQ(std::string(imported.at("id").as_string()), newId);
    EXPECT_EQ(str(imported.at("name")), R"("Team")");
    const auto& saved = imported.at("children").as_array()[0].as_object().at("request").as_object();
    EXPECT_EQ(str(saved.at("path")), R"("ws://{{host}}/v2.1/nevo/ws")") << "references stay as written";

    json::Value envs = theirs.ok("ListEnvironments");
    const auto& list = envs.as_object().at("environments").as_array();
    // The global environment plus the imported one, which gets a new id in this data directory.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(str(list[1].as_object().at("name")), R"("开发")");
    EXPECT_EQ(saved.at("environment"), list[1].as_object().at("id")) << "the request names its new environment";
    theirs.ok("SetActiveEnvironment", "[" + str(saved.at("environment")) + "]");

    json::Value a = resolve(mine, "ws://{{host}}/v2.1/nevo/ws");
    json::Value b = resolve(theirs, "ws://{{host}}/v2.1/nevo/ws");
    // url, credentials, used and missing must match across both data directories.
    for (const char* key : {"url", "credentials", "used", "missing"}) {
        EXPECT_EQ(str(a.at(key)), str(b.at(key))) << key;
    }
    // count has kind number, so it resolves to the bare 7 and not the string "7".
    EXPECT_EQ(str(a.at("config").at("headers").at("count")), "7");
    EXPECT_EQ(str(a.at("config").at("parameters")), str(b.at("config").at("parameters")));
    EXPECT_NE(str(a.at("config").at("headers").at("stmid")), str(b.at("config").at("headers").at("stmid")))
        << "every send draws its own $uuid";
    EXPECT_EQ(str(a.at("missing")), "[]");
}

TEST_F(EnvironmentsFeature, AnImportThatCannotBePlacedLeavesNothingBehind) {
    // With false, the exported text leaves out the secret value.
    const std::string text = str(mine.ok("ExportCollectionFolder", R"(["team", false])"));
    EXPECT_EQ(text.find("secret-dev-0001"), std::string::npos);

    Install theirs;
    theirs.ok("LoadCollections");
    // A parent id that does not exist is refused before any environment is added, so no
    // environments file is written.
    auto missing = theirs.call("ImportCollectionFolder", "[" + text + R"(,"nope"])");
    EXPECT_EQ(missing.error, "父文件夹不存在");
    EXPECT_EQ(theirs.file("environments.json"), "") << "nothing was added for a parent that is not there";

    // A folder so deep that the page could never send the tree back: refused
    // after the environments were added, which are then taken back.
    std::string deep = R"({"id":"d","name":"D","type":"folder","children":[)";
    for (int i = 0; i < 40; ++i) deep += R"({"id":"d","name":"D","type":"folder","children":[)";
    deep += R"({"id":"r","name":"r","type":"request","request":{"path":"","environment":"e"}})";
    for (int i = 0; i < 41; ++i) deep += "]}";
    const std::string deepFile = R"({"kind":"torvanetool/collection-folder","version":1,"folder":)" + deep +
                                 R"(,"environments":[{"id":"e","name":"E","variables":[]}]})";
    // The file text is passed as a JSON string, as the export produced it.
    auto tooDeep = theirs.call("ImportCollectionFolder", "[" + quote(deepFile) + R"(,""])");
    EXPECT_EQ(tooDeep.error, "文件夹嵌套过深");
    // The last environment is still global, so E was taken back when the import was refused.
    EXPECT_EQ(str(theirs.ok("ListEnvironments").at("environments").as_array().back().at("id")), R"("global")");
    // Only the two default root folders remain.
    EXPECT_EQ(theirs.ok("LoadCollections").as_array().size(), 2u);
}

TEST_F(EnvironmentsFeature, HistoryAndCollectionsKeepTheEnvironmentIdAndTheReferences) {
    // Older callers send five arguments and record no environment.
    mine.ok("SaveHistoryRequest", R"(["old",)" + kRequest + "," + kCredentials + R"(,"ws://{{host}}/x","local"])");
    mine.ok("SaveHistoryRequest",
            R"(["new",)" + kRequest + "," + kCredentials + R"(,"ws://{{host}}/x","local",)" + quote(devId) + "]");
    const std::string history = mine.file("history_local.json");
    // The history file keeps the {{apiSecret}} reference and never the resolved secret.
    EXPECT_EQ(history.find("secret-dev-0001"), std::string::npos);
    EXPECT_NE(history.find("{{apiSecret}}"), std::string::npos);

    json::Value entries = mine.ok("LoadHistoryRequests");
    // Exactly one entry, the one saved with six arguments, carries the environment id.
    int withEnvironment = 0;
    for (const auto& e : entries.as_array()) {
        const auto& o = e.as_object();
        if (o.at("name").as_string() == "new") {
            EXPECT_EQ(std::string(o.at("environment").as_string()), devId);
            ++withEnvironment;
        } else {
            EXPECT_FALSE(o.contains("environment")) << "omitted when none was active";
        }
    }
    EXPECT_EQ(withEnvironment, 1);

    const std::string collections = mine.file("collections.json");
    // The collections file is written with a space after each colon, so the search includes that
    // space.
    EXPECT_NE(collections.find("\"environment\": \"" + devId + "\""), std::string::npos) << collections;
}

// A history file in the older shape, with null config parts and no environment key, must survive a
// save, a delete and another save with no environment key added.
TEST(EnvironmentsHistoryFiles, AnEntryOfAnOlderVersionSavesBackUnchanged) {
    Install at;
    const std::string older = R"([
  {
    "id": "1",
    "name": "n",
    "timestamp": 5,
    "config": {
      "headers": null,
      "parameters": null,
      "payload": null
    },
    "userConfig": {
      "appID": "",
      "apiKey": "",
      "apiSecret": ""
    },
    "path": "",
    "scope": "local"
  }
])";
    // Written in the same indented layout the store uses, as the file of an earlier run would be.
    writeFile(at.dir / "history_local.json", older);
    at.ok("SaveHistoryRequest", R"(["second",{},{},"","local"])");
    // Removes the entry from the older file, so the file is rewritten without it.
    at.ok("DeleteHistoryRequest", R"(["1"])");
    at.ok("SaveHistoryRequest", R"(["third",{},{},"","local"])");
    auto list = at.ok("LoadHistoryRequests");
    for (const auto& e : list.as_array()) EXPECT_FALSE(e.as_object().contains("environment"));
    EXPECT_EQ(at.file("history_local.json").find("environment"), std::string::npos);
}

// Uses the services directly, with no App. A secret-kind token resolved into the URL query must
// show only as token=**** in every console line the WebSocket service writes.
TEST(EnvironmentsConsole, ASecretResolvedIntoTheUrlIsMaskedInTheConsoleAccount) {
    testsupport::TempDir dir;
    Manager store(dir.path());
    EnvironmentService environments(store);
    ASSERT_TRUE(
        environments.SaveEnvironment({"global", "", {{"token", "tok-0123456789", true, std::string(kKindSecret)}}})
            .ok());
    // apiKey is the token reference and apiSecret is a literal, so the secret reaches both the URL
    // and the credentials.
    auto resolved = environments.ResolveRequest("ws://127.0.0.1:1/v2?token={{token}}", {}, {"", "{{token}}", "s"});
    ASSERT_TRUE(resolved.ok());

    std::mutex mu;
    std::vector<std::string> lines;
    // Settings are read from the environment first; then the console output is redirected into
    // lines.
    WebSocketSettings settings = WebSocketSettings::fromEnvironment();
    settings.console = [&](std::string_view line) {
        // The lock guards lines in case the service writes from another thread, and the reads
        // below take the same lock.
        std::lock_guard lock(mu);
        lines.emplace_back(line);
    };
    // No page: the console account is what is looked at.
    bridge::EventHub events;
    WebSocketService ws(events, settings);
    // Nothing listens on port 1: the account of the attempt is all there is.
    auto id = ws.Connect(resolved->url, resolved->credentials.apiKey, resolved->credentials.apiSecret);
    EXPECT_FALSE(id.ok());
    std::lock_guard lock(mu);
    ASSERT_FALSE(lines.empty());
    bool sawUrl = false;
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("tok-0123456789"), std::string::npos) << line;
        if (line.find("token=****") != std::string::npos) sawUrl = true;
    }
    EXPECT_TRUE(sawUrl);
}

}  // namespace
