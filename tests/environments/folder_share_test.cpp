// Sharing one folder of saved requests: what the file holds, with and
// without secrets, how it is read back, and how its nodes and environment
// ids are renewed for the tree that takes it in.
#include "services/environments/folder_share.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.hpp"

namespace {

using namespace torvane;

// Variables made here are always enabled. Only name, value and kind vary.
Variable var(std::string name, std::string value, std::string_view kind = kKindText) {
    return Variable{std::move(name), std::move(value), true, std::string(kind)};
}

CollectionNode folder(std::string id, std::string name, std::vector<CollectionNode> children = {}) {
    CollectionNode n;
    n.id = std::move(id);
    n.name = std::move(name);
    n.type = kCollectionFolder;
    n.children = std::move(children);
    return n;
}

// Builds a request node. The credentials can hold references, the header "v" carries headerValue
// so header references count too, and environment names the environment the request runs under.
CollectionNode request(std::string id, std::string environment, std::string path, SystemConfig credentials,
                       std::string headerValue) {
    CollectionNode n;
    n.id = std::move(id);
    n.name = "req " + n.id;
    n.type = kCollectionRequest;
    CollectionRecord r;
    r.path = std::move(path);
    r.systemConfig = std::move(credentials);
    r.config.headers = JsonMap{{"v", json::Value(headerValue)}};
    r.environment = std::move(environment);
    n.request = std::move(r);
    return n;
}

// The tree is Personal, holding Team and r3. Team holds r1, which runs under dev, and Inner, which
// holds r2 with no environment. r3 runs under prod and lies outside Team. dev is active.
struct FolderShareTest : ::testing::Test {
    std::vector<CollectionNode> tree = {
        folder("personal-root", "Personal",
               {folder("team", "Team",
                       {request("r1", "dev", "ws://{{host}}/a", {"app", "{{apiKey}}", "{{ apiSecret }}"}, "{{uid}}"),
                        folder("inner", "Inner",
                               {request("r2", "", "ws://fixed/b", {"app", "key", "literal-secret"}, "{{$uuid}}")})}),
                request("r3", "prod", "ws://{{host}}/c", {}, "{{elsewhere}}")}),
    };
    EnvironmentList environments{
        "dev",
        {{"global", "全局", {var("uid", "u-1"), var("unused", "x"), var("apiSecret", "global-secret", kKindSecret)}},
         {"dev",
          "开发",
          {var("host", "dev-host"), var("apiKey", "dev-key"), var("apiSecret", "dev-secret", kKindSecret)}},
         {"prod", "生产", {var("host", "prod-host")}}}};
};

TEST_F(FolderShareTest, AFolderTravelsWithTheEnvironmentsAndGlobalsItsRequestsReferTo) {
    // The last argument false leaves secrets out of the shared file.
    auto shared = shareFolder(tree, "team", environments, false);
    ASSERT_TRUE(shared.ok()) << shared.error().text();
    EXPECT_EQ(shared->kind, "torvanetool/collection-folder");
    EXPECT_EQ(shared->folder.name, "Team");
    EXPECT_FALSE(shared->secretsIncluded);

    // Only "dev" is named by a request inside; "prod" belongs to r3 outside.
    ASSERT_EQ(shared->environments.size(), 1u);
    EXPECT_EQ(shared->environments[0].id, "dev");
    // Globals the requests refer to by name, and no others.
    std::vector<std::string> globals;
    for (const auto& v : shared->globals) globals.push_back(v.name);
    // uid comes from r1's header and apiSecret from r1's "{{ apiSecret }}", whose inner spaces
    // still count as a reference. "unused" and r2's "{{$uuid}}" bring no globals, and the order
    // follows the global set's order.
    EXPECT_EQ(globals, (std::vector<std::string>{"uid", "apiSecret"}));

    // Secret values are emptied, their names stay; a literal API secret goes,
    // one written as references stays.
    EXPECT_EQ(shared->environments[0].variables[2].value, "");
    EXPECT_EQ(shared->environments[0].variables[2].kind, "secret");
    EXPECT_EQ(shared->environments[0].variables[1].value, "dev-key");
    EXPECT_EQ(shared->globals[1].value, "");
    // In the copied folder, r1 is the first child and Inner the second, so r2 sits at
    // children[1].children[0].
    const auto& r1 = *shared->folder.children[0].request;
    const auto& r2 = *shared->folder.children[1].children[0].request;
    EXPECT_EQ(r1.systemConfig.apiSecret, "{{ apiSecret }}");
    // r2's literal secret is emptied, while its plain API key "key" stays.
    EXPECT_EQ(r2.systemConfig.apiSecret, "");
    EXPECT_EQ(r2.systemConfig.apiKey, "key");

    // The serialised file is searched as a whole, so no secret may survive anywhere in it.
    const std::string file = json::toJson(*shared, true);
    for (const char* secret : {"dev-secret", "global-secret", "literal-secret"}) {
        EXPECT_EQ(file.find(secret), std::string::npos) << secret;
    }
}

TEST_F(FolderShareTest, SecretsAreIncludedOnlyWhenAskedFor) {
    // With true, the stored secret values and r2's literal secret are written out unchanged.
    auto shared = shareFolder(tree, "team", environments, true);
    ASSERT_TRUE(shared.ok());
    EXPECT_TRUE(shared->secretsIncluded);
    const std::string file = json::toJson(*shared, true);
    for (const char* secret : {"dev-secret", "global-secret", "literal-secret"}) {
        EXPECT_NE(file.find(secret), std::string::npos) << secret;
    }
}

TEST_F(FolderShareTest, OnlyAFolderCanBeShared) {
    // An id that is not found and the id of a request give different errors.
    EXPECT_EQ(shareFolder(tree, "nope", environments, false).error().text(), "文件夹不存在");
    EXPECT_EQ(shareFolder(tree, "r1", environments, false).error().text(), "只能导出文件夹");
}

TEST_F(FolderShareTest, AFileReadsBackAsItWasWritten) {
    auto shared = shareFolder(tree, "team", environments, true);
    ASSERT_TRUE(shared.ok());
    const std::string file = json::toJson(*shared, true);
    // Serialising what was read back must give the same bytes, secrets included.
    auto read = readSharedFolder(file);
    ASSERT_TRUE(read.ok()) << read.error().text();
    EXPECT_EQ(json::toJson(*read, true), file);
}

TEST_F(FolderShareTest, FilesOfAnotherKindOrShapeAreRefused) {
    struct Case {
        const char* name;
        std::string text;
        const char* error;
    } cases[] = {
        {"not JSON", "{", "文件不是有效的 JSON"},
        {"an environment file", R"({"name":"x","values":[]})", "不是 TorvaneTool 导出的文件夹"},
        {"a newer version", R"({"kind":"torvanetool/collection-folder","version":2,"folder":{"type":"folder"}})",
         "文件夹文件的版本 2 高于本程序支持的版本"},
        {"a request at the top", R"({"kind":"torvanetool/collection-folder","version":1,"folder":{"type":"request"}})",
         "文件夹文件格式无效: 顶层不是文件夹"},
        {"a field of the wrong type", R"({"kind":"torvanetool/collection-folder","version":"1"})",
         "文件夹文件格式无效"},
        {"a variable that could not be stored",
         R"({"kind":"torvanetool/collection-folder","version":1,"folder":{"type":"folder"},
             "environments":[{"id":"e","name":"E","variables":[{"name":"a b","value":""}]}]})",
         "环境 E"},
    };
    // The message is compared, while the full text is printed only when a case fails. The last
    // case shows that an invalid variable is reported under its environment's name.
    for (const auto& c : cases) {
        auto r = readSharedFolder(c.text);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().message(), c.error) << c.name << ": " << r.error().text();
    }
}

// Ids are renewed in pre-order from the generator: Team n1, r1 n2, Inner n3, r2 n4. Environment
// ids are translated through the map, so "dev" becomes "new-dev", and an empty id stays empty.
TEST_F(FolderShareTest, AnAdoptedFolderHasNewIdsAndTheEnvironmentIdsOfItsNewHome) {
    auto shared = shareFolder(tree, "team", environments, false);
    ASSERT_TRUE(shared.ok());
    int next = 0;
    CollectionNode adopted =
        adoptSharedFolder(shared->folder, {{"dev", "new-dev"}}, [&] { return "n" + std::to_string(++next); });
    EXPECT_EQ(adopted.id, "n1");
    EXPECT_EQ(adopted.children[0].id, "n2");
    EXPECT_EQ(adopted.children[0].request->environment, "new-dev");
    EXPECT_EQ(adopted.children[1].id, "n3");
    EXPECT_EQ(adopted.children[1].children[0].id, "n4");
    EXPECT_EQ(adopted.children[1].children[0].request->environment, "");

    // An environment id the file did not bring is not kept: it means
    // nothing in another data directory.
    CollectionNode orphan = folder("f", "F", {request("r", "elsewhere", "", {}, "")});
    // "elsewhere" is not in the map, so it is cleared rather than kept.
    EXPECT_EQ(adoptSharedFolder(orphan, {}, [] { return std::string("x"); }).children[0].request->environment, "");
}

}  // namespace
