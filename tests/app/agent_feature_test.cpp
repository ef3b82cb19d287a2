/*
 * Tests AgentFeature bound to a MethodTable, with a FakeShell catching what the EventHub emits and
 * a Manager storing under a temporary directory. ProcessManager hooks replace runtime installation
 * and launcher lookup, so the agent child is a small shell script or no child at all. The first
 * test follows warm-up from start() to stop() through the bound status methods and the warm-up
 * events. The second shows a failed lookup's reason reaching the event, the status and the log.
 * The third checks working-directory validation on create, update and send, and shows that sending
 * is refused before any launcher is asked for.
 */
#include "app/features/agent/agent_feature.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "agent/session_service.hpp"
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
    // Polls the predicate every 10 ms for up to 10 seconds; false means it timed out, so callers
    // wrap it in ASSERT_TRUE and stop the test rather than read state that never arrived.
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Builds hooks whose launcher runs child.sh with /bin/sh in the temporary directory; with found
// false, findLauncher returns nullopt, which the second test expects to end in the not-found
// error. installRuntime always succeeds.
agent::ProcessManager::Hooks childHooks(const TempDir& dir, bool found) {
    std::string script = dir / "child.sh";
    // The script prints one init.ready line whose nodeVersion, v22.22.2, is what
    // GetAgentRuntimeVersion later reports, then reads lines until one contains "shutdown" and
    // exits 0, so stop() ends it without a crash event.
    testsupport::writeFile(script, R"(
echo '{"type":"init.ready","sessionId":"","nodeVersion":"v22.22.2","pid":1}'
while IFS= read -r line; do case "$line" in *shutdown*) exit 0 ;; esac; done
)");
    agent::ProcessManager::Hooks hooks;
    hooks.installRuntime = [] { return Status{}; };
    // The script path, the flag and the directory path are captured by value, because the hooks
    // are used after this function returns.
    hooks.findLauncher = [script, found, d = dir.path()]() -> std::optional<agent::Launcher> {
        if (!found) return std::nullopt;
        return agent::Launcher{"/bin/sh", {script}, d};
    };
    return hooks;
}

// Calls a bound method with an empty argument array and returns its CallResult.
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
    // Before start(): idle with an empty message, no runtime version ("N/A") and no process.
    EXPECT_EQ(call(table, "GetAgentWarmupStatus").json, R"({"message":"","status":"idle"})");
    EXPECT_EQ(call(table, "GetAgentRuntimeVersion").json, R"("N/A")");
    EXPECT_EQ(call(table, "GetAgentProcessStatus").json, R"("stopped")");

    // Warm-up runs off this thread, so the test polls until both warm-up events, warming then
    // ready, have arrived.
    feature.start();
    ASSERT_TRUE(eventually([&] { return shell.eventsNamed("agent:warmup.status").size() == 2; }));
    EXPECT_EQ(shell.eventsNamed("agent:warmup.status"),
              (std::vector<std::string>{R"({"status":"warming"})", R"({"status":"ready"})"}));
    EXPECT_EQ(call(table, "GetAgentWarmupStatus").json, R"({"message":"","status":"ready"})");
    EXPECT_EQ(call(table, "GetAgentProcessStatus").json, R"("running")");
    // The version comes from the child's init.ready line and may land after the ready event, so it
    // is polled for separately.
    ASSERT_TRUE(eventually([&] { return call(table, "GetAgentRuntimeVersion").json == R"("v22.22.2")"; }));
    EXPECT_TRUE(log.contains("[PreWarm] agent 预热完成"));

    // After stop() the process reads as stopped but the last reported version is kept, and the
    // script's clean exit on shutdown raises no crash event.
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
    // preWarmAgent() is called directly and its events are read right after without polling, so
    // the whole failed warm-up has happened by the time it returns.
    feature.preWarmAgent();
    EXPECT_EQ(shell.eventsNamed("agent:warmup.status"),
              (std::vector<std::string>{R"({"status":"warming"})",
                                        R"({"message":"torvane-agent 二进制未找到","status":"error"})"}));
    // The reason stays in the warm-up status after the event, for a page that asks later.
    EXPECT_EQ(call(table, "GetAgentWarmupStatus").json, R"({"message":"torvane-agent 二进制未找到","status":"error"})");
    EXPECT_TRUE(log.contains("[PreWarm] agent 预热失败: torvane-agent 二进制未找到"));
}

TEST(AgentFeature, WorkingDirectoriesThatCannotBeEnteredAreRefusedAndStoredOnesFailBeforeTheAgentStarts) {
    TempDir dir;
    FakeShell shell;
    bridge::EventHub hub(shell);
    LogCapture log;
    Manager store(dir / "data");
    agent::SettingsService settings(store, {});
    // Counts every attempt to start the agent; none succeeds.
    auto starts = std::make_shared<std::atomic<int>>(0);
    // Every lookup fails and bumps the counter, so any attempt to start the agent shows up in
    // *starts.
    agent::ProcessManager::Hooks hooks;
    hooks.installRuntime = [] { return Status{}; };
    hooks.findLauncher = [starts]() -> std::optional<agent::Launcher> {
        ++*starts;
        return std::nullopt;
    };
    AgentFeature feature(hub, store, settings, hooks);
    bridge::MethodTable table;
    feature.bind(table);
    // Like call(), but passes the given arguments.
    auto callWith = [&](const char* name, json::Array args) { return table.call(name, args); };

    const std::string project = dir / "project";
    const std::string file = dir / "notes.txt";
    std::filesystem::create_directory(project);
    testsupport::writeFile(file, "not a directory");
    struct Case {
        const char* what;
        std::string dir;
        std::string error;
    };
    // Each case pairs a directory with the exact error expected from both creating and moving a
    // session; a path below a regular file is reported as missing.
    std::vector<Case> cases = {
        {"missing", dir / "missing", "工作目录不存在: " + (dir / "missing")},
        {"a file", file, "工作目录不是目录: " + file},
        {"relative", "project", "工作目录必须是绝对路径: project"},
        {"blank", "  ", "工作目录不能为空"},
        {"under a file", file + "/sub", "工作目录不存在: " + file + "/sub"},
    };
    // The superuser may enter any directory, so this one is only refused
    // to an ordinary user.
    const std::string locked = dir / "locked";
    std::filesystem::create_directory(locked);
    ::chmod(locked.c_str(), 0);
    if (::geteuid() != 0) cases.push_back({"unreadable", locked, "工作目录不可读: " + locked});

    // One valid session is made first and the listing is kept, so each refused call can be checked
    // to leave the stored sessions unchanged.
    auto good = callWith("CreateAgentSession", json::Array{json::Object{{"workingDirectory", project}}});
    ASSERT_TRUE(good.ok) << good.error;
    const std::string id(json::parse(good.json)->as_object().at("id").as_string());
    const std::string listed = callWith("ListAgentSessions", {}).json;

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto created = callWith("CreateAgentSession", json::Array{json::Object{{"workingDirectory", c.dir}}});
        EXPECT_FALSE(created.ok);
        EXPECT_EQ(created.error, c.error);
        // Moving the existing session to the same bad directory fails with the same text.
        auto moved = callWith("UpdateAgentSessionWorkingDirectory", json::Array{json::Value(id), json::Value(c.dir)});
        EXPECT_FALSE(moved.ok);
        EXPECT_EQ(moved.error, c.error);
        EXPECT_EQ(callWith("ListAgentSessions", {}).json, listed);
    }
    // An empty string is refused on update with the same text as a blank one.
    auto cleared = callWith("UpdateAgentSessionWorkingDirectory", json::Array{json::Value(id), json::Value("")});
    EXPECT_EQ(cleared.error, "工作目录不能为空");
    // Failed creations are logged with the error text.
    EXPECT_TRUE(log.contains("[CreateAgentSession] 创建失败: 工作目录不存在: " + (dir / "missing")));

    // Sessions stored before directories were checked (or whose directory
    // has gone since) still load; a message to one fails with the same
    // text before any attempt to start the agent.
    cases.push_back({"empty", "", "工作目录不能为空"});
    // Sessions saved straight into the store under "agent/sessions" skip validation; one per case,
    // plus an empty directory.
    std::vector<agent::AgentSession> older;
    for (const auto& c : cases) {
        older.push_back({agent::newSessionId(), c.what, "claude", c.dir, "idle", "", "2026-01-02T15:04:05Z",
                         "2026-01-02T15:04:05Z"});
    }
    ASSERT_TRUE(store.SaveJSON("agent/sessions", older).ok());
    auto loaded = callWith("ListAgentSessions", {});
    ASSERT_TRUE(loaded.ok) << loaded.error;
    // Every one of them loads, bad directory or not.
    EXPECT_EQ(json::parse(loaded.json)->as_array().size(), older.size());
    // Sending to each must fail with its directory error without asking for a launcher, so the
    // count stays put and the process stays stopped.
    const int startsBefore = *starts;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        auto sent = callWith("SendAgentMessage", json::Array{json::Value(older[i].id), json::Value("hello")});
        EXPECT_FALSE(sent.ok);
        EXPECT_EQ(sent.error, cases[i].error);
    }
    EXPECT_EQ(*starts, startsBefore);
    EXPECT_EQ(call(table, "GetAgentProcessStatus").json, R"("stopped")");
    ::chmod(locked.c_str(), 0700);
}
