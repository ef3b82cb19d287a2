/*
 * Tests App from the outside: how planWindow picks a screen and sizes the window, the methods App
 * binds into a bridge method table, and the order rules between startup, pageLoaded and shutdown.
 * Most tests build an App over a Manager rooted in a temporary directory, call its methods by name
 * through the table with JSON-array arguments, and compare the JSON text each call returns. A fake
 * shell stands in for the desktop window. It answers screen and dialog queries with set values and
 * records window calls and emitted events, so a test can check what App asked of it. The
 * start-order tests poll those events with short sleeps, because warm-up runs in the background.
 */
#include "app/app.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/features/agent/agent_feature.hpp"
#include "app/features/update/update_feature.hpp"
#include "app/window_plan.hpp"
#include "storage/manager.hpp"
#include "support/fake_shell.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

using namespace torvane;
using testsupport::FakeShell;
using testsupport::TempDir;

namespace {

// Builds a ScreenInfo from the current and primary flags, then width and height, then a second
// pair at twice each size; e.g. screen(1920, 1080, true) is a current, non-primary 1920x1080
// screen whose second pair is 3840x2160.
ScreenInfo screen(int w, int h, bool current = false, bool primary = false) {
    return ScreenInfo{current, primary, w, h, w * 2, h * 2};
}

}  // namespace

// The cases pin the choice: the current screen if its width is nonzero, else the primary, else the
// first. They also pin the sizes: 1280x800 gives 1152x720 (nine tenths of each side), 1920x1080
// gives 1440x810 and 1512x982 gives 1360x810 (height held at 810), and 800x600 is kept whole.
TEST(WindowPlan, SizesFromTheChosenScreen) {
    struct Case {
        std::vector<ScreenInfo> screens;
        int width, height;
        int chosenWidth;
    } cases[] = {
        {{screen(1920, 1080, true)}, 1440, 810, 1920},
        {{screen(1440, 900, true)}, 1296, 810, 1440},
        {{screen(1512, 982, true)}, 1360, 810, 1512},
        {{screen(1280, 800, true)}, 1152, 720, 1280},
        {{screen(800, 600, true)}, 800, 600, 800},
        // Neither is current: the primary one.
        {{screen(1280, 800), screen(1920, 1080, false, true)}, 1440, 810, 1920},
        // Current and primary both report no width: the first screen.
        {{screen(1000, 700), screen(0, 0, true), screen(0, 0, false, true)}, 900, 630, 1000},
        // A current screen of width 0 falls back to the primary.
        {{screen(0, 0, true), screen(1440, 900, false, true)}, 1296, 810, 1440},
    };
    // chosenWidth shows which screen was picked, since the plan carries that screen back.
    for (const auto& c : cases) {
        auto plan = planWindow(c.screens);
        ASSERT_TRUE(plan.has_value());
        EXPECT_EQ(plan->width, c.width);
        EXPECT_EQ(plan->height, c.height);
        EXPECT_EQ(plan->screen.logicalWidth, c.chosenWidth);
    }
    // With no screens there is nothing to size by, so no plan is made.
    EXPECT_FALSE(planWindow({}).has_value());
}

class AppMethods : public ::testing::Test {
protected:
    // Declared first so its path exists when app's Manager is built, and destroyed last, after the
    // app.
    TempDir dir;
    // Outlives the app: background work started by startup may still
    // emit to it until the app is gone.
    FakeShell shell;
    // App takes ownership of the Manager, whose data lives in a .torvaneTool folder under the
    // temporary directory.
    App app{std::make_unique<Manager>(dir.path() + "/.torvaneTool")};
    bridge::MethodTable table;
    // Every test starts with all App methods bound; a failed binding stops the test before it
    // runs.
    void SetUp() override { ASSERT_TRUE(app.registerMethods(table).ok()); }
    // Parses the argument text as a JSON array and dispatches by method name; with no arguments it
    // sends an empty array.
    bridge::CallResult call(const char* name, const char* args = "[]") {
        return table.call(name, json::parse(args)->as_array());
    }
};

// Greet inserts the name verbatim, so surrounding spaces survive. Warm-up status starts idle with
// an empty message, and with no update pending the info is null.
TEST_F(AppMethods, OwnMethodsAnswer) {
    EXPECT_EQ(call("GetAppVersion").json, R"("2.2.12")");
    EXPECT_EQ(call("GetAppFullVersion").json, R"x("TorvaneTool v2.2.12 (linux-amd64)")x");
    EXPECT_EQ(call("Greet", R"(["World"])").json, R"("Hello World, It's show time!")");
    EXPECT_EQ(call("Greet", R"([" a "])").json, R"("Hello  a , It's show time!")");
    EXPECT_EQ(call("GetAgentWarmupStatus").json, R"({"message":"","status":"idle"})");
    EXPECT_EQ(call("GetPendingUpdateInfo").json, "null");
}

// The first GetPendingUpdateInfo returns the stored update with its keys in the order shown and
// clears it, so the second call sees null.
TEST_F(AppMethods, PendingUpdateIsHandedOutOnce) {
    app.feature<UpdateFeature>()->setPendingUpdate(UpdateInfo{true, "2.3.0", "2.2.12", "2026-12-01", "fixes", true});
    EXPECT_EQ(call("GetPendingUpdateInfo").json,
              R"({"available":true,"version":"2.3.0","currentVersion":"2.2.12","releaseDate":"2026-12-01",)"
              R"("notes":"fixes","hasAssetForCurrentPlatform":true})");
    EXPECT_EQ(call("GetPendingUpdateInfo").json, "null");
}

// Before startup App has no shell, so the dialog cannot be shown. After startup, an empty answer
// (a cancelled dialog) is returned as an empty JSON string rather than an error. A chosen path
// comes back as that string, and a shell error becomes the call's error text.
TEST_F(AppMethods, SelectDirectoryNeedsContextAndTreatsCancelAsEmpty) {
    auto r = call("SelectDirectory");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "application context is not ready");

    app.startup(&shell);
    shell.directoryAnswer = std::string();
    r = call("SelectDirectory");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.json, R"("")");
    EXPECT_EQ(shell.lastDialogTitle, "选择工作目录");
    shell.directoryAnswer = std::string("/home/me/work");
    EXPECT_EQ(call("SelectDirectory").json, R"("/home/me/work")");
    shell.directoryAnswer = Error("no native folder dialog in browser mode");
    EXPECT_EQ(call("SelectDirectory").error, "no native folder dialog in browser mode");
}

// With one current 1920x1080 screen, startup keeps the shell as its context and then sizes,
// centres and shows the window, in that order.
TEST(AppStartup, SizesCentresAndShowsOrJustShows) {
    TempDir dir;
    {
        FakeShell shell;
        App app(std::make_unique<Manager>(dir.path()));
        shell.screenAnswer = std::vector<ScreenInfo>{screen(1920, 1080, true)};
        app.startup(&shell);
        EXPECT_EQ(app.context(), &shell);
        EXPECT_EQ(shell.windowCalls, (std::vector<std::string>{"size 1440x810", "centre", "show"}));
    }
    // An empty screen list and a failed screen query both leave nothing to size by, so startup
    // only shows the window.
    for (Result<std::vector<ScreenInfo>> answer :
         {Result<std::vector<ScreenInfo>>(std::vector<ScreenInfo>{}), Result<std::vector<ScreenInfo>>(Error("x"))}) {
        FakeShell shell;
        App app(std::make_unique<Manager>(dir.path()));
        shell.screenAnswer = answer;
        app.startup(&shell);
        EXPECT_EQ(shell.windowCalls, (std::vector<std::string>{"show"}));
    }
}

// Warm-up needs both startup and a first pageLoaded, in either order, and runs only once per App.
// Shutting down before the page loads means it never runs.
TEST(AppStartup, WorkThatWaitsForThePageStartsOnceStartupAndTheLoadHaveBothHappened) {
    TempDir dir;
    // No node to find: each warm-up ends at once, with its two events.
    testsupport::ScopedEnv env({{"HOME", dir.path()}, {"PATH", "/nonexistent"}});
    // Each finished warm-up is counted by its status events; one warm-up emits two of them.
    auto warmups = [](FakeShell& shell) { return shell.eventsNamed("agent:warmup.status").size(); };
    // Polls every 10 ms for up to 1000 tries (about ten seconds) until two status events arrive,
    // then returns the count.
    auto settled = [&](FakeShell& shell) {
        for (int i = 0; i < 1000 && warmups(shell) < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return warmups(shell);
    };
    // A 200 ms pause that gives wrongly started work time to emit before the test asserts that
    // nothing did.
    auto moment = [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };
    {
        SCOPED_TRACE("startup first");
        FakeShell shell;
        App app(std::make_unique<Manager>(dir.path() + "/a"));
        app.startup(&shell);
        moment();
        EXPECT_EQ(warmups(shell), 0u);
        // Until the page loads, the status stays idle.
        EXPECT_EQ(app.feature<AgentFeature>()->GetAgentWarmupStatus().at("status"), "idle");
        app.pageLoaded();
        EXPECT_EQ(settled(shell), 2u);
        // A page loaded again (a reload) starts nothing more.
        app.pageLoaded();
        moment();
        EXPECT_EQ(warmups(shell), 2u);
        app.shutdown();
    }
    {
        SCOPED_TRACE("the page first");
        FakeShell shell;
        App app(std::make_unique<Manager>(dir.path() + "/b"));
        // A load that comes before startup is remembered, so startup alone is then enough to begin
        // the warm-up.
        app.pageLoaded();
        moment();
        EXPECT_EQ(warmups(shell), 0u);
        app.startup(&shell);
        EXPECT_EQ(settled(shell), 2u);
        app.shutdown();
    }
    {
        SCOPED_TRACE("closed before the page loaded");
        FakeShell shell;
        App app(std::make_unique<Manager>(dir.path() + "/c"));
        app.startup(&shell);
        app.shutdown();
        // After shutdown, a late page load must not start the warm-up.
        app.pageLoaded();
        moment();
        EXPECT_EQ(warmups(shell), 0u);
    }
}

// ConnectWebSocket needs the context first. Send and disconnect check the connection id first, so
// an unknown id fails with the service's own message.
TEST_F(AppMethods, WorkbenchMethodsReachTheWebSocketService) {
    EXPECT_EQ(call("ConnectWebSocket", R"(["ws://127.0.0.1:1/x","k","s"])").error, "application context is not ready");
    EXPECT_EQ(call("SendWebSocketMessage", R"(["conn_1", {"header": {}}])").error, "连接不存在");
    EXPECT_EQ(call("DisconnectWebSocket", R"(["conn_1"])").error, "连接不存在");
    // A payload status that is not a whole number fails before the method runs.
    auto bad = call("SendWebSocketMessage", R"(["conn_1", {"payload": {"s": {"status": 1.5}}}])");
    EXPECT_EQ(bad.error.rfind("error parsing arguments: json: cannot unmarshal number 1.5", 0), 0u) << bad.error;
    auto defaults = call("GetDefaultRequestConfig");
    ASSERT_TRUE(defaults.ok);
    EXPECT_EQ(defaults.json.rfind(R"({"headers":{)", 0), 0u) << defaults.json;
    auto paths = call("GetDefaultPathOptions");
    EXPECT_NE(paths.json.find("/v2.1/nevo/ws"), std::string::npos) << paths.json;
}

// The list holds the graph keyed pk, its definition reads the same on repeated calls, an unknown
// key is named in the error, and an empty input still evaluates.
TEST_F(AppMethods, GraphMethodsAnswerThroughTheTable) {
    auto list = call("ListDecisionGraphs");
    ASSERT_TRUE(list.ok);
    EXPECT_NE(list.json.find(R"("key":"pk")"), std::string::npos) << list.json;
    auto def1 = call("GetDecisionGraphDefinition", R"(["pk"])");
    auto def2 = call("GetDecisionGraphDefinition", R"(["pk"])");
    ASSERT_TRUE(def1.ok);
    EXPECT_EQ(def1.json, def2.json);
    EXPECT_EQ(call("GetDecisionGraphDefinition", R"(["nope"])").error, "graph not found: nope");
    EXPECT_TRUE(call("EvaluateDecisionGraph", R"(["pk", {}])").ok);
    EXPECT_TRUE(call("GetPKConfig").ok);
    // Saving needs a dialog, so before startup it fails the same way as the other dialog methods.
    EXPECT_EQ(call("SaveDecisionGraphSvg", R"(["a.svg", "PHN2Zy8+"])").error, "application context is not ready");

    app.startup(&shell);
    std::string target = dir.path() + "/out";
    // The dialog answers with a path that has no extension, so the saved path gets .svg added, and
    // the call returns that full path as a JSON string.
    shell.saveAnswer = target;
    auto saved = call("SaveDecisionGraphSvg", R"(["graph", "PHN2Zy8+"])");
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_EQ(saved.json, "\"" + target + ".svg\"");
    EXPECT_EQ(shell.lastDialogTitle, "保存决策图");
}

// The table already binds Greet, so registerMethods reports the clash by name instead of
// overwriting it.
TEST(AppMethodsBinding, ANameBoundTwiceFailsTheStart) {
    TempDir dir;
    App app(std::make_unique<Manager>(dir.path()));
    bridge::MethodTable table;
    table.add("Greet", [] { return std::string("first"); });
    auto bound = app.registerMethods(table);
    ASSERT_FALSE(bound.ok());
    EXPECT_EQ(bound.error().text(), "method 'Greet' is bound twice");
    // The first binding stays: a duplicate never replaces what is there.
    EXPECT_EQ(table.call("Greet", json::Array{}).json, R"("first")");
}
