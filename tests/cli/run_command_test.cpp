// `torvanetool run`: its arguments, its input errors, and a run of a shared
// folder file against a loopback server with its exit code, lines and
// reports.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/run_command.hpp"
#include "core/crypto.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "services/environments/folder_share.hpp"
#include "services/runner/run_records.hpp"
#include "services/websocket_test_server.hpp"
#include "support/form_decode.hpp"

using namespace torvane;
using namespace torvane::cli;
using namespace wstest;

namespace {

// The expected error is compared exactly with the parser's text, so any change to a message must
// be made here too.
struct ParseCase {
    std::vector<std::string> args;
    const char* error;  // "" when the arguments are good
};

// Options are accepted both as "--name value" and as "--name=value". --timeout keeps its fraction,
// and the data directory is taken as given.
TEST(RunCommand, ReadsItsArguments) {
    auto ok = parseRunArguments({"Personal/冒烟", "--env", "测试", "--parallel=8", "--timeout", "2.5", "--junit",
                                 "out.xml", "--json=out.json", "--data-dir", "/d"});
    ASSERT_TRUE(ok.ok()) << ok.error().text();
    EXPECT_EQ(ok->target, "Personal/冒烟");
    EXPECT_EQ(ok->environment, "测试");
    EXPECT_EQ(ok->parallel, 8);
    EXPECT_EQ(ok->timeoutSeconds, 2.5);
    EXPECT_EQ(ok->junitFile, "out.xml");
    EXPECT_EQ(ok->jsonFile, "out.json");
    EXPECT_EQ(ok->dataDir, "/d");
    // Using --file instead of a target leaves --parallel at its default of 1.
    auto file = parseRunArguments({"--file", "folder.json"});
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(file->file, "folder.json");
    EXPECT_EQ(file->parallel, 1);

    for (const ParseCase& c : {
             // Each row checks one rule. A target or --file is required, but not both, and only
             // one positional argument is allowed. --parallel must be a whole number from 1 to 64,
             // so trailing text such as "2x" is rejected. --timeout must be positive and not NaN.
             // A missing value and an empty "=" value give the same message.
             ParseCase{{}, "缺少要运行的文件夹 (路径或 id) 或 --file"},
             ParseCase{{"a", "--file", "f.json"}, "文件夹与 --file 只能给出一个"},
             ParseCase{{"a", "b"}, "多余的参数: b"},
             ParseCase{{"a", "--parallel", "0"}, "--parallel 应为 1 到 64 的整数: 0"},
             ParseCase{{"a", "--parallel", "65"}, "--parallel 应为 1 到 64 的整数: 65"},
             ParseCase{{"a", "--parallel", "2x"}, "--parallel 应为 1 到 64 的整数: 2x"},
             ParseCase{{"a", "--timeout", "-1"}, "--timeout 应为正的秒数: -1"},
             ParseCase{{"a", "--timeout", "nan"}, "--timeout 应为正的秒数: nan"},
             ParseCase{{"a", "--junit"}, "--junit 缺少值"},
             ParseCase{{"a", "--json="}, "--json 缺少值"},
             ParseCase{{"a", "--verbose"}, "未知的选项: --verbose"},
         }) {
        auto parsed = parseRunArguments(c.args);
        // The expected message is printed when the parse wrongly succeeds, so the failure shows
        // which row it was.
        ASSERT_FALSE(parsed.ok()) << c.error;
        EXPECT_EQ(parsed.error().text(), c.error);
    }
}

// Runs the command in process and hands both streams back through the output arguments. They are
// overwritten on each call, so earlier text never carries over.
int run(const std::vector<std::string>& args, std::string& out, std::string& err) {
    std::ostringstream o, e;
    int code = runCommand(args, o, e);
    out = o.str();
    err = e.str();
    return code;
}

// Each of these errors exits with kExitUsage and prints a single line starting with the command's
// error prefix. Only argument parse errors are followed by the usage text. Errors in the file, the
// data directory or the target show just the one line.
TEST(RunCommand, InputErrorsExitWithTwoAndSayWhy) {
    TempDir dir;
    testsupport::writeFile(dir / "bad.json", R"({"kind":"something else"})");
    std::string out, err;
    EXPECT_EQ(run({"--parallel", "x", "a"}, out, err), kExitUsage);
    EXPECT_NE(err.find("错误: --parallel 应为 1 到 64 的整数: x\nusage: torvanetool run"), std::string::npos) << err;
    EXPECT_EQ(run({"--file", dir / "missing.json"}, out, err), kExitUsage);
    EXPECT_EQ(err, "错误: 文件不存在: " + (dir / "missing.json") + "\n");
    EXPECT_EQ(run({"--file", dir / "bad.json"}, out, err), kExitUsage);
    // The file's kind is wrong, so the message starts with the file's path, followed by detail
    // that is only checked by this prefix.
    EXPECT_EQ(err.rfind("错误: " + (dir / "bad.json") + ": ", 0), 0u) << err;
    EXPECT_EQ(run({"Personal", "--data-dir", dir / "nowhere"}, out, err), kExitUsage);
    EXPECT_EQ(err, "错误: 数据目录不存在: " + (dir / "nowhere") + "\n");
    // The temporary directory exists but has no collections, so the target cannot be found. That
    // is still an input error and exits with code 2.
    EXPECT_EQ(run({"Personal/没有", "--data-dir", dir.path()}, out, err), kExitUsage);
    EXPECT_EQ(err, "错误: 文件夹或请求不存在: Personal/没有\n");
    // Reading a data directory writes nothing into it.
    EXPECT_FALSE(testsupport::readFile(dir / "collections.json").has_value());
    // Like graph-test, help exits with the pass code, but here the usage text is written with no
    // extra newline.
    EXPECT_EQ(run({"--help"}, out, err), kExitPassed);
    EXPECT_EQ(out, kRunUsage);
}

// Builds a request node that points at url. The "reply" header carries the text the test server
// should send back. Placeholders for key and secret are resolved from the environment. The
// expectation passes only if some frame has header.code equal to 0.
CollectionNode savedRequest(const std::string& id, const std::string& reply, const std::string& url) {
    CollectionNode n;
    n.id = id;
    n.name = "请求" + id;
    n.type = kCollectionRequest;
    CollectionRecord r;
    r.path = url;
    r.config.headers = JsonMap{{"reply", json::Value(reply)}};
    r.systemConfig = SystemConfig{"app", "{{key}}", "{{secret}}"};
    Expectation e;
    e.kind = "frame";
    e.path = "header.code";
    e.op = "eq";
    e.value = 0;
    e.scope = "any";
    r.expect = {e};
    n.request = r;
    return n;
}

using testsupport::formDecode;

// Returns the form-decoded value of the first "name=" in target, up to the next '&'. When no '&'
// follows, find returns npos, and substr then takes the rest of the string. An absent name gives
// "".
std::string queryValue(const std::string& target, const std::string& name) {
    auto at = target.find(name + "=");
    if (at == std::string::npos) return "";
    at += name.size() + 1;
    return formDecode(target.substr(at, target.find('&', at) - at));
}

// Whether the opening request was signed with this key and secret.
bool signedWith(const std::string& target, const std::string& key, const std::string& secret) {
    auto authorization = crypto::base64Decode(queryValue(target, "authorization"));
    if (!authorization) return false;
    // Only the path before the query string is signed, so the query must be cut off before the
    // text is built.
    std::string path = target.substr(0, target.find('?'));
    std::string text = "host: " + queryValue(target, "host") + "\ndate: " + queryValue(target, "date") + "\nGET " +
                       path + " HTTP/1.1";
    std::string signature = crypto::base64Encode(crypto::hmacSha256(secret, text));
    return authorization->find("api_key=\"" + key + "\"") != std::string::npos &&
           authorization->find("signature=\"" + signature + "\"") != std::string::npos;
}

// Refuses a connection not signed with k-cli and from-ci; otherwise answers
// with the reply the request's "reply" header names, then closes normally.
void replyAndClose(ServerSession& s) {
    if (!signedWith(s.target(), "k-cli", "from-ci")) {
        s.close(1008, "bad signature");
        return;
    }
    Received request = s.read();
    // A failed read, or a frame that is not JSON, ends the session without a reply.
    if (!request.ok) return;
    auto frame = json::parse(request.data);
    if (!frame) return;
    // Echoes back the text found in the frame's header.reply. That text is the JSON the request's
    // expectation is checked against.
    s.sendText(std::string(frame->at("header").at("reply").as_string()));
    // Close code 1000 ends the session normally, so the run sees a clean close after the single
    // reply.
    s.close(1000, "");
}

TEST(RunCommand, RunsASharedFolderFileAndWritesItsReports) {
    // Unsetting the proxy variables keeps the loopback connection direct. TORVANE_VAR_secret
    // supplies the value of the environment's empty secret variable, so the connection is signed
    // with from-ci.
    ScopedEnv env{{"HTTP_PROXY", std::nullopt}, {"http_proxy", std::nullopt}, {"TORVANE_VAR_secret", "from-ci"}};
    TestServer server(replyAndClose);
    TempDir dir;
    SharedFolder shared;
    shared.folder.id = "f";
    shared.folder.name = "共享";
    shared.folder.type = kCollectionFolder;
    shared.folder.children = {savedRequest("1", R"({"header":{"code":0}})", server.url()),
                              savedRequest("2", R"({"header":{"code":7}})", server.url())};
    // The file's one environment is used; its secret was left out and comes
    // from the CI job's environment.
    shared.environments = {Environment{"e1", "测试", {{"key", "k-cli", true, "text"}, {"secret", "", true, "secret"}}}};
    testsupport::writeFile(dir / "folder.json", json::toJson(shared, true));

    std::string out, err;
    // Two requests are run in parallel, and both report files are requested.
    int code = run({"--file", dir / "folder.json", "--parallel", "2", "--junit", dir / "junit.xml", "--json",
                    dir / "run.json"},
                   out, err);
    // Request 2's reply has code 7, so its expectation fails and the run exits with kExitFailed,
    // not with the error code.
    EXPECT_EQ(code, kExitFailed) << out << err;
    EXPECT_EQ(err, "");
    // The first line names the folder, the number of requests, the chosen environment and the
    // parallel setting.
    EXPECT_EQ(out.rfind("运行 共享: 2 个请求, 环境 测试, 并行 2\n", 0), 0u) << out;
    // The PASS line includes the time of the first reply, which differs between runs, so only its
    // start is matched.
    EXPECT_NE(out.find("PASS  请求1  (首个回复 "), std::string::npos) << out;
    EXPECT_NE(out.find("FAIL  请求2: header.code == 0 (任一帧): 实际 7\n"), std::string::npos) << out;
    // The summary counts passed, failed, errored and skipped requests, followed by the elapsed
    // time, which is matched only by prefix.
    EXPECT_NE(out.find("2 个请求: 1 通过, 1 失败, 0 错误, 0 跳过 ("), std::string::npos) << out;
    auto xml = testsupport::readFile(dir / "junit.xml");
    ASSERT_TRUE(xml.has_value());
    EXPECT_NE(xml->find("tests=\"2\" failures=\"1\" errors=\"0\""), std::string::npos) << *xml;
    auto report = testsupport::readFile(dir / "run.json");
    ASSERT_TRUE(report.has_value());
    RunRecord record;
    ASSERT_TRUE(json::fromJson(*report, record).ok());
    EXPECT_EQ(record.results.size(), 2u);
    // The run record's target is the path of the file that was run.
    EXPECT_EQ(record.target, dir / "folder.json");
    // Nothing else was written beside the reports.
    EXPECT_EQ(testsupport::listDir(dir.path()).size(), 3u);

    // All passing: exit code 0.
    shared.folder.children.pop_back();
    // With request 2 removed, request 1 is the only one left.
    testsupport::writeFile(dir / "folder.json", json::toJson(shared, true));
    EXPECT_EQ(run({"--file", dir / "folder.json"}, out, err), kExitPassed) << out << err;
    // --env naming an environment the file does not have is an input error with code 2, and the
    // message names the missing environment.
    EXPECT_EQ(run({"--file", dir / "folder.json", "--env", "生产"}, out, err), kExitUsage);
    EXPECT_EQ(err, "错误: 环境不存在: 生产\n");
}

}  // namespace
