// The load feature's methods as the page calls them, with JSON arguments:
// a run under the active environment, the events it sends, the records it
// answers and the log lines it writes.
#include "app/features/load/load_feature.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "bridge/event_names.hpp"
#include "core/json.hpp"
#include "services/environments/environment_service.hpp"
#include "storage/manager.hpp"
#include "support/fake_shell.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_socket.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

using namespace torvane;

namespace {

// Opens a loopback listener to learn a free port, then closes it, so a dial to that port is
// refused.
unsigned short unusedPort() {
    auto listener = testsupport::listenOnLoopback(1);
    ::close(listener.fd);
    return listener.port;
}

// Members are built in order: store over dir, environments over store, events over the shell, and
// the feature over all three. The destructor stops the feature before any of them go.
struct LoadRig {
    testsupport::TempDir dir;
    Manager store{dir.path()};
    EnvironmentService environments{store};
    testsupport::FakeShell shell;
    bridge::EventHub events{shell};
    LoadFeature feature{events, store, environments};
    bridge::MethodTable table;

    LoadRig() { feature.bind(table); }
    // Stopping in the destructor ends any run still active before the shell and store it reports
    // to are destroyed.
    ~LoadRig() { feature.stop(); }

    bridge::CallResult call(const char* name, const std::string& args) {
        auto parsed = json::parse(args);
        EXPECT_TRUE(parsed.ok()) << args;
        return table.call(name, parsed->as_array());
    }

    // The events under `name` once there are `count` of them (waiting up to
    // a minute).
    std::vector<std::string> waitForEvents(std::string_view name, std::size_t count) {
        for (int i = 0; i < 6000; ++i) {
            auto found = shell.eventsNamed(name);
            if (found.size() >= count) return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return shell.eventsNamed(name);
    }
};

}  // namespace

TEST(LoadFeature, RunsUnderTheActiveEnvironmentAndTellsThePage) {
    // Clears both proxy variables, so the dial goes straight to the loopback port.
    testsupport::ScopedEnv direct{{"HTTP_PROXY", std::nullopt}, {"http_proxy", std::nullopt}};
    testsupport::LogCapture log;
    LoadRig rig;
    // port holds the closed port. secret has kind secret, so its value must never reach the log.
    auto saved = rig.environments.SaveEnvironment(Environment{
        "",
        "压测环境",
        {{"port", std::to_string(unusedPort()), true, "text"}, {"secret", "s-very-secret-value", true, "secret"}}});
    ASSERT_TRUE(saved.ok());
    ASSERT_TRUE(rig.environments.SetActiveEnvironment(saved->id).ok());

    // Two connections of three iterations each make six requests. Nothing listens, so all six end
    // as connection errors and no reply time exists, which is why p50 is null.
    const std::string args =
        R"(["ws://127.0.0.1:{{port}}/v2.1/nevo/ws", {"headers":{"uid":"{{$uuid}}"}},)"
        R"( {"appID":"a","apiKey":"k","apiSecret":"{{secret}}"},)"
        R"( {"connections":2,"iterations":3,"end":{"path":"header.status","op":"eq","value":2},"name":"冒烟"}])";
    auto started = rig.call("StartLoadRun", args);
    ASSERT_TRUE(started.ok) << started.error;
    auto id = json::parse(started.json)->as_string();

    auto finished = rig.waitForEvents(events::kLoadFinished, 1);
    ASSERT_EQ(finished.size(), 1u);
    auto event = json::parse(finished[0]);
    ASSERT_TRUE(event.ok());
    EXPECT_EQ(event->at("runId").as_string(), id);
    const auto& summary = event->at("summary").as_object();
    EXPECT_EQ(summary.at("state").as_string(), "finished");
    EXPECT_EQ(summary.at("requests"), json::Value(6));
    EXPECT_EQ(summary.at("outcomes").at("connectionError"), json::Value(6));
    EXPECT_TRUE(summary.at("firstReplyMs").at("p50").is_null());

    auto progress = rig.shell.eventsNamed(events::kLoadProgress);
    ASSERT_FALSE(progress.empty());
    auto last = json::parse(progress.back());
    ASSERT_TRUE(last.ok());
    for (const char* key : {"runId", "elapsedMs", "open", "requests", "rps", "errors", "firstReplyMs", "lastReplyMs"}) {
        EXPECT_TRUE(last->as_object().contains(key)) << key;
    }
    EXPECT_EQ(last->at("errors"), json::Value(6));

    // The run id is JSON-encoded to form the argument array.
    auto record = rig.call("GetLoadRun", "[" + json::encode(json::Value(id)) + "]");
    ASSERT_TRUE(record.ok) << record.error;
    auto run = json::parse(record.json);
    EXPECT_EQ(run->at("environmentName").as_string(), "压测环境");
    // The stored run keeps the URL as written, reference included, together with the environment's
    // name.
    EXPECT_EQ(run->at("url").as_string(), "ws://127.0.0.1:{{port}}/v2.1/nevo/ws");
    EXPECT_EQ(run->at("name").as_string(), "冒烟");
    EXPECT_EQ(run->at("options").at("connections"), json::Value(2));
    EXPECT_FALSE(run->at("timeline").as_array().empty());

    // List entries summarise a run without its timeline or options.
    auto list = json::parse(rig.call("ListLoadRuns", "[]").json);
    ASSERT_EQ(list->as_array().size(), 1u);
    const auto& item = list->as_array()[0].as_object();
    EXPECT_EQ(item.at("connections"), json::Value(2));
    EXPECT_FALSE(item.contains("timeline"));
    EXPECT_FALSE(item.contains("options"));

    EXPECT_EQ(rig.call("StopLoadRun", R"(["load_unknown"])").error, "压测不存在");
    EXPECT_EQ(rig.call("GetLoadRun", R"(["load_unknown"])").error, "压测不存在");
    // A run under no environment has no port to dial.
    EXPECT_EQ(rig.call("StartLoadRun", args.substr(0, args.size() - 2) + R"(,"environment":""}])").error,
              "未定义的变量: port, secret");

    // Stopping first makes sure every log line is written before the checks. Those lines name the
    // host and port but never the secret or an authorization value.
    rig.feature.stop();
    EXPECT_TRUE(log.contains("[Load] " + std::string(id) + " started: 127.0.0.1:"));
    EXPECT_TRUE(log.contains("[Load] " + std::string(id) + " finished: 127.0.0.1:"));
    EXPECT_FALSE(log.contains("s-very-secret-value"));
    EXPECT_FALSE(log.contains("authorization"));
}
