#include "app/features/agent/agent_feature.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "storage/manager.hpp"
#include "support/fake_shell.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

using namespace torvane;
using testsupport::FakeShell;
using testsupport::LogCapture;
using testsupport::TempDir;
using namespace std::chrono_literals;

namespace {

template <class Pred>
bool eventually(Pred done) {
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

agent::ProcessManager::Hooks childHooks(const TempDir& dir, bool found) {
    std::string script = dir / "child.sh";
    testsupport::writeFile(script, R"(
echo '{"type":"init.ready","sessionId":"","nodeVersion":"v22.22.2","pid":1}'
while IFS= read -r line; do case "$line" in *shutdown*) exit 0 ;; esac; done
)");
    agent::ProcessManager::Hooks hooks;
    hooks.installRuntime = [] { return Status{}; };
    hooks.findLauncher = [script, found, d = dir.path()]() -> std::optional<agent::Launcher> {
        if (!found) return std::nullopt;
        return agent::Launcher{"/bin/sh", {script}, d};
    };
    return hooks;
}

bridge::CallResult call(bridge::MethodTable& t, const char* name) { return t.call(name, json::Array{}); }

}  // namespace

TEST(AgentFeature, WarmUpStartsTheChildAndTellsThePageAndShutdownStopsIt) {
    TempDir dir;
    FakeShell shell;
    bridge::EventHub hub(shell);
    LogCapture log;
    Manager store(dir / "data");
    agent::SettingsService settings(store, {});
    AgentFeature feature(hub, store, settings, childHooks(dir, true));
    bridge::MethodTable table;
    feature.bind(table);
    EXPECT_EQ(call(table, "GetAgentWarmupStatus").json, R"({"message":"","status":"idle"})");
    EXPECT_EQ(call(table, "GetAgentRuntimeVersion").json, R"("N/A")");
    EXPECT_EQ(call(table, "GetAgentProcessStatus").json, R"("stopped")");

    feature.start();
    ASSERT_TRUE(eventually([&] { return shell.eventsNamed("agent:warmup.status").size() == 2; }));
    EXPECT_EQ(shell.eventsNamed("agent:warmup.status"),
              (std::vector<std::string>{R"({"status":"warming"})", R"({"status":"ready"})"}));
    EXPECT_EQ(call(table, "GetAgentWarmupStatus").json, R"({"message":"","status":"ready"})");
    EXPECT_EQ(call(table, "GetAgentProcessStatus").json, R"("running")");
    ASSERT_TRUE(eventually([&] { return call(table, "GetAgentRuntimeVersion").json == R"("v22.22.2")"; }));
    EXPECT_TRUE(log.contains("[PreWarm] agent 预热完成"));

    feature.stop();
    EXPECT_EQ(call(table, "GetAgentProcessStatus").json, R"("stopped")");
    EXPECT_EQ(call(table, "GetAgentRuntimeVersion").json, R"("v22.22.2")");
    EXPECT_TRUE(shell.eventsNamed("agent:process.crashed").empty());
}

TEST(AgentFeature, AFailedWarmUpKeepsItsReason) {
    TempDir dir;
    FakeShell shell;
    bridge::EventHub hub(shell);
    LogCapture log;
    Manager store(dir / "data");
    agent::SettingsService settings(store, {});
    AgentFeature feature(hub, store, settings, childHooks(dir, false));
    bridge::MethodTable table;
    feature.bind(table);
    feature.preWarmAgent();
    EXPECT_EQ(shell.eventsNamed("agent:warmup.status"),
              (std::vector<std::string>{R"({"status":"warming"})",
                                        R"({"message":"torvane-agent 二进制未找到","status":"error"})"}));
    EXPECT_EQ(call(table, "GetAgentWarmupStatus").json, R"({"message":"torvane-agent 二进制未找到","status":"error"})");
    EXPECT_TRUE(log.contains("[PreWarm] agent 预热失败: torvane-agent 二进制未找到"));
}
