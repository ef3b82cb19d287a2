// The whole agent path as the page drives it: App with the real bridge script
// run by node, against a stand-in SDK that plays scripted turns.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "app/app.hpp"
#include "app/features/agent/agent_feature.hpp"
#include "core/child_process.hpp"
#include "storage/manager.hpp"
#include "support/fake_shell.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

using namespace torvane;
using testsupport::FakeShell;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using namespace std::chrono_literals;

namespace fs = std::filesystem;

namespace {

// Polls every 20 ms; the 20-second default leaves room for starting node and the agent bundle.
template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = 20s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A home whose data directory holds the bridge script with the stand-in SDK
// beside it, where the program looks for a script placed by hand.
struct AgentHome {
    // Temporary home; data is the data directory beneath it that the App's Manager is given.
    TempDir home;
    std::string data = home / ".torvaneTool";
    // Stays false when the bundle has not been built or node is not on PATH, and the tests then
    // skip.
    bool ready = false;

    AgentHome() {
        const std::string source = TORVANE_SOURCE_DIR;
        const char* path = std::getenv("PATH");
        // An unset PATH is searched as an empty one, so node is then not found.
        if (!fs::exists(source + "/agent/dist/bundle.cjs") || findExecutable("node", path ? path : "").empty()) return;
        fs::create_directories(data + "/agent/dist");
        fs::copy_file(source + "/agent/dist/bundle.cjs", data + "/agent/dist/bundle.cjs");
        // The fixture SDK is copied into node_modules next to the bundle, so the bundle loads it
        // there.
        const std::string sdk = data + "/agent/node_modules/@anthropic-ai/claude-agent-sdk";
        fs::create_directories(sdk);
        fs::copy(source + "/agent/test/fixtures/fake-sdk", sdk, fs::copy_options::recursive);
        ready = true;
    }
};

// Returns s as a JSON string literal, used to splice values into argument arrays written as text.
std::string quoted(const std::string& s) {
    std::string out;
    json::appendQuoted(out, s);
    return out;
}

// The scripts the stand-in SDK plays, made by the builders that hold its
// messages to the real SDK's shapes: {"turn": ..., "waiting": ...}, each the
// JSON text of a script.
json::Value stubScripts(const TempDir& dir) {
    // Writes a module that builds the scripts with the fixture's builders, runs it with node and
    // parses what it prints; each value is the JSON text of {tag, steps}, sent as a message's
    // content for the fixture SDK to play.
    const std::string source = TORVANE_SOURCE_DIR;
    const std::string code = dir / "scripts.mjs";
    // turn: init with a slash command, a reply split into "Hel" and "lo" plus a Bash tool use, its
    // result, a final reply and the result. waiting: init, then waits for an abort. asking: two
    // permission requests for one command, then a result with usage. askingAgain: one request,
    // then a result.
    testsupport::writeFile(code, R"(import { conversation, say } from ")" + source +
                                     R"(/agent/test/fixtures/fake-sdk/messages.mjs";
const c = conversation("sdk-abc");
const script = (tag, steps) => JSON.stringify({ tag, steps });
console.log(JSON.stringify({
  turn: script("turn", say(
    c.init({ slashCommands: ["/review"] }),
    ...c.reply([{ text: ["Hel", "lo"] }, { toolUse: { id: "toolu_ls", name: "Bash", input: { command: "ls" } } }]),
    c.toolResults({ toolUseId: "toolu_ls", content: "a.txt b.txt" }),
    ...c.reply([{ text: ["Hello, done."] }]),
    c.result("Hello, done."),
  )),
  waiting: script("long", [...say(c.init()), { wait: "abort" }]),
  asking: script("asking", [
    ...say(c.init()),
    { permission: { toolUseId: "toolu_a", toolName: "Bash", input: { command: "touch x" }, title: "Run touch x" } },
    { permission: { toolUseId: "toolu_b", toolName: "Bash", input: { command: "touch x" } } },
    ...say(c.result("ok", { input: 1000, output: 200, cacheRead: 300, cacheCreation: 40, cost: 0.25 })),
  ]),
  askingAgain: script("again", [
    ...say(c.init()),
    { permission: { toolUseId: "toolu_c", toolName: "Bash", input: { command: "rm x" } } },
    ...say(c.result("ok")),
  ]),
}));
)");
    std::string out;
    // If node cannot run or fails, out stays empty, parsing fails and a null Value is returned,
    // which callers catch with is_object().
    if (FILE* p = ::popen(("node '" + code + "'").c_str(), "r")) {
        char buf[4096];
        // Reads node's output in 4096-byte chunks until end of file.
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ::pclose(p);
    }
    auto parsed = json::parse(out);
    return parsed ? *parsed : json::Value();
}

}  // namespace

TEST(AgentOrchestration, ATurnIsStreamedStoredCancelledResumedAfterARestartAndDeleted) {
    AgentHome agentHome;
    if (!agentHome.ready) GTEST_SKIP() << "agent/dist/bundle.cjs or node missing";
    // HOME points at the temporary home so the app finds the bundle under its data directory.
    ScopedEnv env({{"HOME", agentHome.home.path()}, {"SHELL", "/bin/sh"}});
    FakeShell shell;  // outlives the app
    App app(std::make_unique<Manager>(agentHome.data));
    bridge::MethodTable table;
    // Methods are registered before startup() attaches the shell.
    ASSERT_TRUE(app.registerMethods(table).ok());
    // Expects success but still returns the result for the caller to read.
    auto call = [&](const char* name, const std::string& args = "[]") {
        auto r = table.call(name, json::parse(args)->as_array());
        EXPECT_TRUE(r.ok) << name << ": " << r.error;
        return r;
    };
    auto result = [&](const char* name, const std::string& args = "[]") { return *json::parse(call(name, args).json); };
    auto eventsNamed = [&](const char* name) { return shell.eventsNamed(name); };

    // pageLoaded() starts the warm-up; two warm-up events, the last one ready, mean the agent
    // process is up.
    app.startup(&shell);
    app.pageLoaded();
    ASSERT_TRUE(eventually([&] { return eventsNamed("agent:warmup.status").size() == 2; }));
    EXPECT_EQ(eventsNamed("agent:warmup.status").back(), R"({"status":"ready"})");

    // The home directory exists and is absolute, so it passes the working-directory checks.
    auto session = result("CreateAgentSession", R"([{"workingDirectory":)" + quoted(agentHome.home.path()) + "}]");
    const std::string id(session.at("id").as_string());
    ASSERT_TRUE(eventually([&] { return !eventsNamed("agent:session.created").empty(); }));

    // A turn: streamed text, a tool call and its result, the final result.
    const json::Value scripts = stubScripts(agentHome.home);
    ASSERT_TRUE(scripts.is_object()) << "the scripts could not be built with node";
    const std::string turn(scripts.at("turn").as_string());
    // The message content is the script text, which the fixture SDK plays as the turn.
    call("SendAgentMessage", "[" + quoted(id) + "," + quoted(turn) + "]");
    ASSERT_TRUE(eventually([&] { return !eventsNamed("agent:run.completed").empty(); }));
    // One session.resumed, carrying the SDK's conversation id sdk-abc from the init message.
    EXPECT_EQ(eventsNamed("agent:session.resumed"),
              (std::vector<std::string>{R"({"agentSessionId":"sdk-abc","sessionId":")" + id +
                                        R"(","type":"session.resumed"})"}));
    // Three deltas: "Hel", "lo" and "Hello, done.".
    EXPECT_EQ(eventsNamed("agent:message.delta").size(), 3u);  // the whole texts are not repeated
    EXPECT_EQ(eventsNamed("agent:tool.started").size(), 1u);
    EXPECT_EQ(eventsNamed("agent:tool.finished"),
              (std::vector<std::string>{R"({"isError":false,"output":"a.txt b.txt","sessionId":")" + id +
                                        R"(","toolName":"Bash","toolUseId":"toolu_ls","type":"tool.finished"})"}));
    EXPECT_EQ(eventsNamed("agent:message.completed").size(), 1u);

    // Stored history: the user's text unchanged, a tool message with empty content holding the
    // finished Bash call and its output, and the assistant's final text.
    auto messages = result("LoadAgentMessages", "[" + quoted(id) + "]").as_array();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].at("role"), "user");
    EXPECT_EQ(messages[0].at("content").as_string(), turn);
    EXPECT_EQ(messages[1].at("role"), "tool");
    EXPECT_EQ(messages[1].at("content"), "");
    EXPECT_EQ(json::encode(messages[1].at("toolCalls")),
              R"([{"toolName":"Bash","input":"","output":"a.txt b.txt","status":"finished"}])");
    EXPECT_EQ(messages[2].at("role"), "assistant");
    EXPECT_EQ(messages[2].at("content"), "Hello, done.");
    // The SDK's id is saved on the session, which is idle once the turn completes.
    auto stored = result("ListAgentSessions").as_array().at(0);
    EXPECT_EQ(stored.at("agentSessionId"), "sdk-abc");
    EXPECT_EQ(stored.at("status"), "idle");

    // A cancelled turn: interrupted at once, idle when the agent confirms.
    const std::string waiting(scripts.at("waiting").as_string());
    // Later waits count completions from here.
    const auto completedBefore = eventsNamed("agent:run.completed").size();
    call("SendAgentMessage", "[" + quoted(id) + "," + quoted(waiting) + "]");
    // A second session.resumed shows the waiting turn has begun, so the session reads running.
    ASSERT_TRUE(eventually([&] { return eventsNamed("agent:session.resumed").size() == 2; }));
    EXPECT_EQ(result("ListAgentSessions").as_array().at(0).at("status"), "running");
    call("CancelAgentRun", "[" + quoted(id) + "]");
    // The agent may confirm before the list is read, so "idle" is right too;
    // "running" would mean the cancel was not recorded.
    const std::string afterCancel(result("ListAgentSessions").as_array().at(0).at("status").as_string());
    EXPECT_TRUE(afterCancel == "interrupted" || afterCancel == "idle") << afterCancel;
    // A cancelled turn still ends with run.completed, after a run.failed whose error is
    // "Cancelled".
    ASSERT_TRUE(eventually([&] { return eventsNamed("agent:run.completed").size() == completedBefore + 1; }));
    EXPECT_EQ(eventsNamed("agent:run.failed").back(),
              R"({"error":"Cancelled","sessionId":")" + id + R"(","type":"run.failed"})");
    EXPECT_EQ(result("ListAgentSessions").as_array().at(0).at("status"), "idle");

    // A new agent process knows nothing of the session: the next turn
    // resumes the SDK conversation from the stored id.
    ASSERT_TRUE(app.feature<AgentFeature>()->processManager().Stop().ok());
    EXPECT_EQ(result("GetAgentProcessStatus"), "stopped");
    // The echo script replies with the options the SDK was called with, so the last stored message
    // shows them: resume holds the stored sdk-abc and cwd the session's directory.
    const std::string echo = R"({"tag":"echo","steps":[{"echoOptions":true}]})";
    call("SendAgentMessage", "[" + quoted(id) + "," + quoted(echo) + "]");
    ASSERT_TRUE(eventually([&] { return eventsNamed("agent:run.completed").size() == completedBefore + 2; }));
    auto last = result("LoadAgentMessages", "[" + quoted(id) + "]").as_array().back();
    const std::string options(last.at("content").as_string());
    EXPECT_NE(options.find(R"("resume":"sdk-abc")"), std::string::npos) << options;
    EXPECT_NE(options.find(R"("cwd":)" + quoted(agentHome.home.path())), std::string::npos) << options;

    // Deleting removes the session from the list and its messages file under the data directory;
    // the deleted event comes asynchronously, so it is polled for.
    call("DeleteAgentSession", "[" + quoted(id) + "]");
    EXPECT_TRUE(result("ListAgentSessions").as_array().empty());
    EXPECT_FALSE(fs::exists(agentHome.data + "/agent/messages/" + id + ".json"));
    ASSERT_TRUE(eventually([&] { return !eventsNamed("agent:session.deleted").empty(); }));
    app.shutdown();
}

TEST(AgentOrchestration, MessagesForUnknownSessionsAndAStoppedAgent) {
    TempDir home;
    // With PATH pointing nowhere and no bundle in the home, the agent can never start.
    ScopedEnv env({{"HOME", home.path()}, {"PATH", "/nonexistent"}});
    FakeShell shell;
    App app(std::make_unique<Manager>(home / ".torvaneTool"));
    bridge::MethodTable table;
    ASSERT_TRUE(app.registerMethods(table).ok());
    app.startup(&shell);
    auto call = [&](const char* name, const std::string& args) {
        return table.call(name, json::parse(args)->as_array());
    };

    // An id of another form is refused before anything is stored.
    EXPECT_EQ(call("SendAgentMessage", R"(["../x","hi"])").error, "会话不存在: ../x");
    // A known-form id that is not stored: the message is kept, then the
    // call fails.
    const std::string ghost = "01234567-89ab-4def-8123-456789abcdef";
    EXPECT_EQ(call("SendAgentMessage", "[\"" + ghost + "\",\"hi\"]").error, "会话不存在: " + ghost);
    // The message was stored under that id before the lookup failed.
    EXPECT_EQ(call("LoadAgentMessages", "[\"" + ghost + "\"]").json.find("\"hi\"") != std::string::npos, true);

    // No node on PATH: sessions are still made; sending fails with the cause.
    auto created = call("CreateAgentSession", "[{}]");
    ASSERT_TRUE(created.ok) << created.error;
    std::string id(json::parse(created.json)->at("id").as_string());
    EXPECT_EQ(call("SendAgentMessage", "[\"" + id + "\",\"hi\"]").error,
              "启动 agent 进程失败: torvane-agent 二进制未找到");
    // Cancelling without an agent is a silent no-op.
    EXPECT_TRUE(call("CancelAgentRun", "[\"" + id + "\"]").ok);
    // No child ever ran, so no version was reported.
    EXPECT_EQ(call("GetAgentRuntimeVersion", "[]").json, R"("N/A")");
    app.shutdown();
}

TEST(AgentOrchestration, PermissionsAreAskedAnsweredOnceShownAgainAndEndDeniedWithTheAgent) {
    AgentHome agentHome;
    if (!agentHome.ready) GTEST_SKIP() << "agent/dist/bundle.cjs or node missing";
    ScopedEnv env({{"HOME", agentHome.home.path()}, {"SHELL", "/bin/sh"}});
    FakeShell shell;
    App app(std::make_unique<Manager>(agentHome.data));
    bridge::MethodTable table;
    ASSERT_TRUE(app.registerMethods(table).ok());
    auto call = [&](const char* name, const std::string& args) {
        return table.call(name, json::parse(args)->as_array());
    };
    auto ok = [&](const char* name, const std::string& args) {
        auto r = call(name, args);
        EXPECT_TRUE(r.ok) << name << ": " << r.error;
        return *json::parse(r.json);
    };
    auto eventsNamed = [&](const char* name) { return shell.eventsNamed(name); };
    app.startup(&shell);
    app.pageLoaded();
    ASSERT_TRUE(eventually([&] { return eventsNamed("agent:warmup.status").size() == 2; }));
    const json::Value scripts = stubScripts(agentHome.home);
    ASSERT_TRUE(scripts.is_object()) << "the scripts could not be built with node";

    auto session = ok("CreateAgentSession", R"([{"workingDirectory":)" + quoted(agentHome.home.path()) + "}]");
    const std::string id(session.at("id").as_string());
    const std::string sid = quoted(id);
    // An unknown mode and a negative budget are refused with these texts before valid values are
    // set.
    EXPECT_EQ(call("SetAgentSessionPermissionMode", "[" + sid + R"(,"ask"])").error, "unknown permission mode: ask");
    EXPECT_EQ(call("SetAgentSessionBudget", "[" + sid + ",-1]").error, "invalid budget: -1");
    ok("SetAgentSessionPermissionMode", "[" + sid + R"(,"default"])");
    ok("SetAgentSessionBudget", "[" + sid + ",1.5]");
    EXPECT_EQ(ok("ListAgentSessions", "[]").as_array().at(0).at("permissionMode"), "default");

    // The session's mode and budget reach the agent with the message.
    const std::string echo = R"({"tag":"echo","steps":[{"echoOptions":true}]})";
    // The echo turn shows the mode and budget passed to the SDK: permissionMode default,
    // maxBudgetUsd 1.5, and no allowDangerouslySkipPermissions key.
    ok("SendAgentMessage", "[" + sid + "," + quoted(echo) + "]");
    ASSERT_TRUE(eventually([&] { return eventsNamed("agent:run.completed").size() == 1; }));
    const std::string options(ok("LoadAgentMessages", "[" + sid + "]").as_array().back().at("content").as_string());
    EXPECT_NE(options.find(R"("permissionMode":"default")"), std::string::npos) << options;
    EXPECT_EQ(options.find("allowDangerouslySkipPermissions"), std::string::npos) << options;
    EXPECT_NE(options.find(R"("maxBudgetUsd":1.5)"), std::string::npos) << options;

    // A question: listed for a page that reloads, answered once; the same
    // command again is not asked about.
    ok("SendAgentMessage", "[" + sid + "," + quoted(std::string(scripts.at("asking").as_string())) + "]");
    ASSERT_TRUE(eventually([&] { return eventsNamed("agent:permission.requested").size() == 1; }));
    auto pending = ok("GetAgentPendingPermissions", "[" + sid + "]").as_array();
    ASSERT_EQ(pending.size(), 1u);
    const std::string requestId(pending[0].at("requestId").as_string());
    // The app makes the requestId, so it is read back from the list; the input is kept as JSON
    // text and the title comes from the script.
    EXPECT_EQ(json::encode(pending[0]), R"({"sessionId":)" + sid + R"(,"requestId":")" + requestId +
                                            R"(","toolName":"Bash","toolUseId":"toolu_a",)"
                                            R"("input":"{\"command\":\"touch x\"}","title":"Run touch x"})");
    // Another session's pending list is empty.
    EXPECT_TRUE(ok("GetAgentPendingPermissions", R"(["another"])").as_array().empty());
    const std::string answer = "[" + sid + "," + quoted(requestId);
    // An unknown decision is refused; a real request id under the wrong session is reported as
    // unknown.
    EXPECT_EQ(call("AnswerAgentPermission", answer + R"(,"maybe",""])").error, "unknown permission decision: maybe");
    EXPECT_EQ(call("AnswerAgentPermission", R"(["another",)" + quoted(requestId) + R"(,"allow",""])").error,
              "unknown permission request: " + requestId);
    // allow_session answers the request, after which it is gone and a second answer fails.
    ok("AnswerAgentPermission", answer + R"(,"allow_session",""])");
    EXPECT_EQ(call("AnswerAgentPermission", answer + R"(,"deny","again"])").error,
              "unknown permission request: " + requestId);
    // The script's second request, for the same command, is not asked about: still one request and
    // one resolution, yet both tools finish.
    ASSERT_TRUE(eventually([&] { return eventsNamed("agent:run.completed").size() == 2; }));
    EXPECT_EQ(eventsNamed("agent:permission.requested").size(), 1u);
    EXPECT_EQ(eventsNamed("agent:permission.resolved"),
              (std::vector<std::string>{R"({"decision":"allow_session","requestId":")" + requestId +
                                        R"(","sessionId":)" + sid + R"(,"type":"permission.resolved"})"}));
    EXPECT_EQ(eventsNamed("agent:tool.finished").size(), 2u);
    EXPECT_TRUE(ok("GetAgentPendingPermissions", "[" + sid + "]").as_array().empty());

    // Each turn's usage adds to the session's totals; a spent budget stops
    // the next message.
    auto usage = ok("ListAgentSessions", "[]").as_array().at(0).at("usage");
    EXPECT_EQ(usage.at("inputTokens").to_number<std::int64_t>(), 1120);
    EXPECT_EQ(usage.at("outputTokens").to_number<std::int64_t>(), 248);
    EXPECT_EQ(usage.at("cacheReadTokens").to_number<std::int64_t>(), 300);
    EXPECT_EQ(usage.at("cacheCreationTokens").to_number<std::int64_t>(), 40);
    EXPECT_DOUBLE_EQ(usage.at("costUsd").to_number<double>(), 0.2542);
    // A budget of 0.25 is below the 0.2542 already spent, so the next message is refused.
    ok("SetAgentSessionBudget", "[" + sid + ",0.25]");
    EXPECT_EQ(call("SendAgentMessage", "[" + sid + R"(,"more"])").error, "已达到本会话预算");

    // The agent ends while a question waits: it ends denied, and no answer
    // reaches anyone.
    ok("SetAgentSessionBudget", "[" + sid + ",0]");
    ok("SendAgentMessage", "[" + sid + "," + quoted(std::string(scripts.at("askingAgain").as_string())) + "]");
    ASSERT_TRUE(eventually([&] { return eventsNamed("agent:permission.requested").size() == 2; }));
    pending = ok("GetAgentPendingPermissions", "[" + sid + "]").as_array();
    ASSERT_EQ(pending.size(), 1u);
    const std::string lastId(pending[0].at("requestId").as_string());
    // Stopping the agent while a request waits resolves it as deny, empties the pending list and
    // makes any later answer unknown.
    ASSERT_TRUE(app.feature<AgentFeature>()->processManager().Stop().ok());
    ASSERT_TRUE(eventually([&] { return eventsNamed("agent:permission.resolved").size() == 2; }));
    EXPECT_EQ(eventsNamed("agent:permission.resolved").back(), R"({"type":"permission.resolved","sessionId":)" + sid +
                                                                   R"(,"requestId":")" + lastId +
                                                                   R"(","decision":"deny"})");
    EXPECT_TRUE(ok("GetAgentPendingPermissions", "[" + sid + "]").as_array().empty());
    EXPECT_EQ(call("AnswerAgentPermission", "[" + sid + "," + quoted(lastId) + R"(,"allow",""])").error,
              "unknown permission request: " + lastId);
    app.shutdown();
}
