/*
 * Tests the agent process manager. The child is either a shell script or the real bridge bundle,
 * started through hooks that replace runtime installation and launcher lookup. Results are checked
 * through what reaches a fake shell by way of the event hub, and through captured log lines. The
 * child's output is handled on other threads, so every expectation about it polls with a bounded
 * wait. Each test builds its own temporary directory, shell and hub, so tests share no state.
 */
#include "agent/process_manager.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/child_process.hpp"
#include "support/fake_shell.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

using namespace torvane;
using namespace torvane::agent;
using testsupport::FakeShell;
using testsupport::LogCapture;
using testsupport::TempDir;
using testsupport::writeFile;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Polls until `done` holds or `limit` passes; every wait in these tests is
// bounded so a broken child can never hang the suite.
template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = 10s) {
    auto until = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so one that already holds returns at once
    // without sleeping. Polling every 10ms keeps the waits short.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::vector<std::string> eventNames(FakeShell& shell) {
    // The copy is taken under shell.mu because events are appended by the manager's threads while
    // the test reads them.
    std::lock_guard lock(shell.mu);
    std::vector<std::string> out;
    for (const auto& [name, _] : shell.events) out.push_back(name);
    return out;
}

bool hasEvent(FakeShell& shell, const std::string& name) {
    // Searches a copy, so the shell's lock is already released during the search.
    auto names = eventNames(shell);
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A child played by a shell script, started the way the agent is.
ProcessManager::Hooks scriptHooks(const std::string& script, const TempDir& dir, std::chrono::milliseconds grace = 3s) {
    // The script is written into the test's directory and run by /bin/sh. installRuntime becomes a
    // no-op success, so no real runtime is unpacked, and `grace` sets how long Stop waits before
    // killing.
    std::string path = dir / "child.sh";
    writeFile(path, script);
    ProcessManager::Hooks hooks;
    hooks.installRuntime = [] { return Status{}; };
    hooks.findLauncher = [path, d = dir.path()] { return std::optional<Launcher>(Launcher{"/bin/sh", {path}, d}); };
    hooks.stopGrace = grace;
    return hooks;
}

// Answers every command line with an event naming it, and exits on
// "shutdown" as the bridge does.
const char* kEchoChild = R"(
echo '{"type":"init.ready","sessionId":"","nodeVersion":"v22.22.2","pid":1}'
while IFS= read -r line; do
  case "$line" in
    *'"shutdown"'*) exit 0 ;;
    *) printf '{"type":"echo","sessionId":"s","line":%s}\n' "$line" ;;
  esac
done
)";

// The real bridge script, run by the node on PATH against the fake SDK laid
// out as an installed package beside it.
struct RealBridge {
    TempDir dir;
    std::string agentDir = dir / "agent";
    bool available = false;

    // Leaves `available` false, and the test skips, when the built bundle or a node executable on
    // PATH is missing. Otherwise it copies the bundle into dist/ and the fake SDK under
    // node_modules, as an installed package would sit.
    RealBridge() {
        const std::string source = TORVANE_SOURCE_DIR;
        const std::string bundle = source + "/agent/dist/bundle.cjs";
        if (!fs::exists(bundle) || findExecutable("node", std::getenv("PATH") ? std::getenv("PATH") : "").empty()) {
            return;
        }
        fs::create_directories(agentDir + "/dist");
        fs::copy_file(bundle, agentDir + "/dist/bundle.cjs");
        const std::string sdk = agentDir + "/node_modules/@anthropic-ai/claude-agent-sdk";
        fs::create_directories(sdk);
        fs::copy(source + "/agent/test/fixtures/fake-sdk", sdk, fs::copy_options::recursive);
        available = true;
    }

    // Unlike scriptHooks, stopGrace is not set here, so the real bridge must exit on "shutdown"
    // within whatever Hooks holds by default.
    ProcessManager::Hooks hooks() const {
        ProcessManager::Hooks hooks;
        hooks.installRuntime = [] { return Status{}; };
        std::string node = findExecutable("node", std::getenv("PATH"));
        hooks.findLauncher = [node, a = agentDir] {
            return std::optional<Launcher>(Launcher{node, {a + "/dist/bundle.cjs"}, a});
        };
        return hooks;
    }
};

}  // namespace

// Each case gives the child's own entries and the variables to add, and traces a separate rule.
// PATH is rewritten in place with "/rt" in front. A missing or empty PATH is left as it is. An
// inherited non-empty value wins. An inherited empty entry is dropped and the supplied value is
// appended after the own entries, in the map's key order.
TEST(ChildEnvironment, PutsTheLauncherFirstOnPathAndAddsOnlyMissingClaudeVariables) {
    struct Case {
        const char* name;
        std::vector<std::string> own;
        std::map<std::string, std::string> claude;
        std::vector<std::string> want;
    } cases[] = {
        {"PATH gains the launcher's directory",
         {"HOME=/h", "PATH=/usr/bin:/bin"},
         {},
         {"HOME=/h", "PATH=/rt:/usr/bin:/bin"}},
        {"no PATH, none added", {"HOME=/h"}, {}, {"HOME=/h"}},
        {"an empty PATH stays as it is", {"PATH="}, {}, {"PATH="}},
        {"an inherited value wins, an empty one is replaced",
         {"ANTHROPIC_BASE_URL=https://mine", "ANTHROPIC_AUTH_TOKEN=", "PATH=/bin"},
         {{"ANTHROPIC_BASE_URL", "https://theirs"}, {"ANTHROPIC_AUTH_TOKEN", "t"}, {"ANTHROPIC_MODEL", "m"}},
         {"ANTHROPIC_BASE_URL=https://mine", "PATH=/rt:/bin", "ANTHROPIC_AUTH_TOKEN=t", "ANTHROPIC_MODEL=m"}},
    };
    // The case name goes into the failure message so a failing case can be identified.
    for (const auto& c : cases) EXPECT_EQ(childEnvironment(c.own, "/rt", c.claude), c.want) << c.name;
}

TEST(ProcessManager, StartsOnceSendsLinesWholeAndStopsCleanly) {
    TempDir dir;
    FakeShell shell;
    bridge::EventHub hub(shell);
    int installs = 0;
    auto hooks = scriptHooks(kEchoChild, dir);
    // A failing runtime installation is only logged: Start still succeeds, as the "释放失败" line
    // checked later shows. `installs` counts how many times a start really ran installation.
    hooks.installRuntime = [&] {
        ++installs;
        return Status(Error("no archive here"));
    };
    ProcessManager pm(hooks);
    LogCapture log;
    EXPECT_EQ(pm.GetStatus(), "stopped");
    // Before any Start, sending fails at once rather than queueing.
    EXPECT_EQ(pm.SendCommand(AgentCommand{"init"}).error().text(), "agent 进程未运行");

    ASSERT_TRUE(pm.Start(&hub).ok());
    // The second Start and EnsureRunning find the child running and do nothing, which is why
    // `installs` stays 1.
    ASSERT_TRUE(pm.Start(&hub).ok());  // already running: nothing happens
    ASSERT_TRUE(pm.EnsureRunning(&hub).ok());
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(pm.GetStatus(), "running");
    // The node version comes from the child's init.ready line, read on another thread, so it is
    // polled for.
    ASSERT_TRUE(eventually([&] { return pm.GetNodeVersion() == "v22.22.2"; }));

    // Lines from many callers at once arrive whole, one event each.
    std::vector<std::thread> senders;
    // 8 threads × 25 commands give the 200 echoes awaited below. Each input is 2003 characters,
    // long enough that interleaved writes would split or merge lines and change that count.
    for (int i = 0; i < 8; ++i) {
        senders.emplace_back([&, i] {
            for (int j = 0; j < 25; ++j) {
                AgentCommand c{"send", "s" + std::to_string(i), std::string(2000, 'x') + "<&>"};
                ASSERT_TRUE(pm.SendCommand(c).ok());
            }
        });
    }
    for (auto& t : senders) t.join();
    ASSERT_TRUE(eventually([&] { return shell.eventsNamed("agent:echo").size() == 200; }));
    auto echoed = shell.eventsNamed("agent:echo");
    // The payload is the whole line, keys sorted, the escapes kept.
    EXPECT_NE(echoed[0].find(R"({"line":{"input":"xx)"), std::string::npos) << echoed[0];
    EXPECT_NE(echoed[0].find(R"(\u003c\u0026\u003e","sessionId":"s)"), std::string::npos) << echoed[0];

    // Stop sends "shutdown", and the echo child exits 0 on it. So there is no crash event, and the
    // node version last reported is still kept after stopping.
    ASSERT_TRUE(pm.Stop().ok());
    EXPECT_FALSE(pm.IsRunning());
    EXPECT_EQ(pm.GetStatus(), "stopped");
    EXPECT_EQ(pm.GetNodeVersion(), "v22.22.2");
    EXPECT_FALSE(hasEvent(shell, "agent:process.crashed"));
    EXPECT_TRUE(log.contains("[ProcessManager] agent runtime 释放失败: no archive here"));
    EXPECT_TRUE(log.contains("[ProcessManager] torvane-agent 已启动, PID="));
    EXPECT_TRUE(log.contains(R"([ProcessManager] >>> 发送指令: {"type":"shutdown"})"));
    EXPECT_TRUE(log.contains("[ProcessManager] torvane-agent 已正常退出"));
    EXPECT_TRUE(log.contains("[ProcessManager] torvane-agent 正常退出"));
    EXPECT_TRUE(log.contains("[ProcessManager] Node 版本: v22.22.2"));

    // A stopped manager starts again on demand.
    ASSERT_TRUE(pm.EnsureRunning(&hub).ok());
    EXPECT_TRUE(pm.IsRunning());
    EXPECT_EQ(installs, 2);
}

TEST(ProcessManager, NoLauncherOrAFailedStartIsReported) {
    TempDir dir;
    ProcessManager::Hooks none;
    none.findLauncher = [] { return std::nullopt; };
    ProcessManager pm(none);
    // With no launcher, Start fails before any child is made.
    EXPECT_EQ(pm.Start(nullptr).error().text(), "torvane-agent 二进制未找到");

    ProcessManager::Hooks missing;
    // A launcher that cannot be executed fails Start with the fork/exec cause in the text and
    // leaves nothing running.
    missing.findLauncher = [] { return std::optional<Launcher>(Launcher{"/nonexistent/node", {"x"}, "/"}); };
    ProcessManager pm2(missing);
    EXPECT_EQ(pm2.Start(nullptr).error().text(),
              "启动 torvane-agent 失败: fork/exec /nonexistent/node: no such file or directory");
    EXPECT_FALSE(pm2.IsRunning());
}

TEST(ProcessManager, BadLinesAreLoggedAndSkippedAndReadingGoesOn) {
    TempDir dir;
    FakeShell shell;
    bridge::EventHub hub(shell);
    LogCapture log;
    // Blank, unparsable, typeless and oversized output, an oversized error
    // line, and events after each of them.
    ProcessManager pm(scriptHooks(R"(
echo ''
echo 'not json'
echo '{"sessionId":"s"}'
echo '{"type":"a"}'
head -c 2000000 /dev/zero | tr '\0' 'x'; echo
echo '{"type":"b","sessionId":""}'
head -c 100000 /dev/zero | tr '\0' 'e' >&2; echo >&2
echo 'short error' >&2
printf '{"type":"c"}\r\n'
printf '{"type":"d"}'
)",
                                  dir));
    // The script ends after its last line, so stdout closes and the read loop exits, which is
    // awaited below.
    ASSERT_TRUE(pm.Start(&hub).ok());
    ASSERT_TRUE(eventually([&] { return hasEvent(shell, "agent:d"); }));
    // Only lines that parse as JSON and carry a type become events. The blank line, "not json",
    // the typeless object and the 2,000,000-byte line are skipped. The "\r\n" ending and the final
    // line without a newline still give c and d, in order.
    EXPECT_EQ(eventNames(shell), (std::vector<std::string>{"agent:a", "agent:b", "agent:c", "agent:d"}));
    ASSERT_TRUE(eventually([&] { return log.contains("[ProcessManager] readLoop 已退出"); }));
    ASSERT_TRUE(eventually([&] { return log.contains("[torvane-agent stderr] short error"); }));
    std::string text = log.text();
    EXPECT_NE(text.find("[ProcessManager] stdout 解析失败: "), std::string::npos);
    EXPECT_NE(text.find("raw: not json"), std::string::npos);
    // 2,000,000 x's plus the line end from echo are counted as 2000001 bytes.
    EXPECT_NE(text.find("[ProcessManager] 跳过过长的 stdout 行: 2000001 字节"), std::string::npos);
    // An overlong stderr line is logged cut to its first 4096 bytes, followed by its full length:
    // 100,000 e's plus the line end, 100001.
    EXPECT_NE(text.find("[torvane-agent stderr] " + std::string(4096, 'e') + " … (100001 字节)"), std::string::npos);
    EXPECT_NE(text.find("[torvane-agent stderr] short error"), std::string::npos);
    // A blank line is skipped without a word.
    EXPECT_EQ(text.find("收到事件: \n"), std::string::npos);
}

// Both cases end in the same crash event. One child exits 3 on its own. The other ignores TERM and
// INT, never reads "shutdown", and so outlives the 500ms grace and is killed.
TEST(ProcessManager, ACrashOrAKillAfterTheGraceTellsThePage) {
    struct Case {
        const char* name;
        const char* script;
        bool stop;
        const char* exitText;
    } cases[] = {
        {"exits on its own with an error", R"(echo '{"type":"init.ready","nodeVersion":"v1"}'; sleep 0.2; exit 3)",
         false, "exit status 3"},
        {"ignores shutdown and is killed",
         R"(trap '' TERM INT; echo '{"type":"init.ready","nodeVersion":"v1"}'; while :; do sleep 1; done)", true,
         "signal: killed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        FakeShell shell;
        bridge::EventHub hub(shell);
        LogCapture log;
        ProcessManager pm(scriptHooks(c.script, dir, 500ms));
        ASSERT_TRUE(pm.Start(&hub).ok());
        ASSERT_TRUE(eventually([&] { return pm.GetNodeVersion() == "v1"; }));
        if (c.stop) {
            ASSERT_TRUE(pm.Stop().ok());
            EXPECT_TRUE(log.contains("[ProcessManager] torvane-agent 超时未退出，强制终止"));
        }
        // The crash event is checked by exact payload, so exactly one crash event with this
        // message is expected per case.
        ASSERT_TRUE(eventually([&] { return hasEvent(shell, "agent:process.crashed"); }));
        EXPECT_EQ(shell.eventsNamed("agent:process.crashed"),
                  (std::vector<std::string>{R"({"message":"Agent 进程异常退出"})"}));
        // The status turns "stopped" on the thread that sees the exit, so it is polled for. The
        // node version reported before the crash stays.
        ASSERT_TRUE(eventually([&] { return pm.GetStatus() == "stopped"; }));
        EXPECT_FALSE(pm.IsRunning());
        EXPECT_EQ(pm.GetNodeVersion(), "v1");
        EXPECT_TRUE(log.contains(std::string("[ProcessManager] torvane-agent 异常退出: ") + c.exitText)) << log.text();
        EXPECT_EQ(pm.SendCommand(AgentCommand{"init"}).error().text(), "agent 进程未运行");
    }
}

TEST(ProcessManager, TheRealBridgeRunsATurnAndStoredMessagesComeBeforeTheirEvents) {
    RealBridge bridge;
    if (!bridge.available) GTEST_SKIP() << "agent/dist/bundle.cjs or node missing";
    FakeShell shell;
    bridge::EventHub hub(shell);
    ProcessManager pm(bridge.hooks());
    std::mutex mu;
    // Each entry records whether the shell had already seen the matching event when the callback
    // ran.
    std::vector<std::string> order;  // callbacks and the events seen at that moment
    pm.OnSessionResumed = [&](const std::string& s, const std::string& a) {
        std::lock_guard lock(mu);
        order.push_back("resumed " + s + " " + a);
    };
    pm.OnPersistMessage = [&](const std::string& s, const std::string& type, const json::Object& event) {
        std::lock_guard lock(mu);
        order.push_back("persist " + s + " " + type + " seen=" + std::to_string(hasEvent(shell, "agent:" + type)) +
                        " data=" + std::string(event.at("data").as_string()));
    };
    pm.OnSessionEvent = [&](const std::string& s, const std::string& type, const json::Object&) {
        std::lock_guard lock(mu);
        order.push_back("session event " + s + " " + type +
                        " seen=" + std::to_string(hasEvent(shell, "agent:" + type)));
    };
    ASSERT_TRUE(pm.Start(&hub).ok());
    ASSERT_TRUE(eventually([&] { return !pm.GetNodeVersion().empty(); }));
    EXPECT_EQ(pm.GetNodeVersion().rfind("v", 0), 0u);

    // The session is created with the temporary directory as its working directory, so the fake
    // SDK touches nothing else.
    ASSERT_TRUE(pm.SendCommand(AgentCommand{"create_session", "s1", "", bridge.dir.path()}).ok());
    ASSERT_TRUE(pm.SendCommand(AgentCommand{"send", "s1", "hello"}).ok());
    ASSERT_TRUE(eventually([&] { return hasEvent(shell, "agent:run.completed"); }));
    auto names = eventNames(shell);
    // The whole turn in order: init, session creation and resumption, one delta, the completed
    // message, usage and completion.
    EXPECT_EQ(names, (std::vector<std::string>{"agent:init.ready", "agent:session.created", "agent:session.resumed",
                                               "agent:session.initialized", "agent:message.delta",
                                               "agent:message.completed", "agent:run.usage", "agent:run.completed"}));
    {
        std::lock_guard lock(mu);
        // "fake-session" is the id the fake SDK resumes with. seen=0 in both lines means the
        // stored-message and session-event callbacks run before the page receives those events.
        EXPECT_EQ(order,
                  (std::vector<std::string>{"resumed s1 fake-session", "persist s1 message.completed seen=0 data=ok",
                                            "session event s1 run.usage seen=0"}));
    }
    EXPECT_EQ(shell.eventsNamed("agent:message.delta"),
              (std::vector<std::string>{R"({"data":"hello","sessionId":"s1","type":"message.delta"})"}));

    // The bridge exits on "shutdown" by itself: no kill, no crash.
    LogCapture log;
    ASSERT_TRUE(pm.Stop().ok());
    EXPECT_TRUE(log.contains("[ProcessManager] torvane-agent 已正常退出")) << log.text();
    EXPECT_FALSE(hasEvent(shell, "agent:process.crashed"));
}
