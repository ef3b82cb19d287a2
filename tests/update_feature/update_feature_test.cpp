// The update feature as the application runs it: the start-up check with
// its log lines, pending update and announcement, and the bound methods the
// page calls (a cancel, a second installation), and a download the
// application's stop ends, against a loopback release server.
#include "app/features/update/update_feature.hpp"

#include <gtest/gtest.h>

#include <future>

#include "bridge/event_hub.hpp"
#include "core/log.hpp"
#include "support/fake_shell.hpp"
#include "support/gate.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "update/gitea_config.hpp"
#include "update/release_site.hpp"

using namespace torvane;
using namespace releasetest;
using testsupport::FakeShell;
using testsupport::Gate;
using testsupport::readFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;

namespace {

// The feature's announcement for the default site's release, compared as whole text, so key order,
// spelling and escaping must match what the feature writes byte for byte.
const std::string kInfoJson =
    R"({"available":true,"version":"2.3.0","currentVersion":"2.2.12","releaseDate":"2026-12-01",)"
    R"("notes":"Fixes and speed.","hasAssetForCurrentPlatform":true})";

// Each test gets a fresh loopback release site, a temporary directory, an environment that points
// the feature at that site, a fake shell that records emitted events, and the feature bound to a
// method table.
class UpdateFeatureTest : public ::testing::Test {
protected:
    ReleaseSite site;
    TempDir dir;
    std::string target = dir / "torvanetool";
    std::string logPath = dir / "app.log";
    // Declared after site and dir because it reads their URL and path while being built. TMPDIR is
    // set to the test directory so downloadsLeft() can see the feature's download files there.
    ScopedEnv env{{kReleaseUrlVariable, site.baseURL()},
                  {kReleaseOwnerVariable, kOwner},
                  {kReleaseRepoVariable, kRepo},
                  {kReleaseTokenVariable, kToken},
                  {"TMPDIR", dir.path()}};
    // The hub is built from this shell, so the shell is declared first. Members are destroyed in
    // reverse order, so the feature goes before the hub and the environment.
    FakeShell shell;
    bridge::EventHub hub{shell};
    // Optional so it can be built in SetUp, after the log file is open and the options are
    // adjusted.
    std::optional<UpdateFeature> feature;
    bridge::MethodTable table;

    void SetUp() override {
        // Lets failed or cancelled installs be checked by finding this text still in place.
        testsupport::writeFile(target, "old program");
        ASSERT_TRUE(openLogFile(logPath).ok());
        auto options = defaultUpdateServiceOptions();
        options.install.targetPath = target;
        // Fixed so the download path matches the one holdExecutable() intercepts, whatever machine
        // runs the test.
        options.platform = "linux-amd64";
        feature.emplace(hub, options);
        feature->bind(table);
        // Binding reports failures through the table's status, not through a return value.
        ASSERT_TRUE(table.status().ok());
    }

    bridge::CallResult call(const char* name) { return table.call(name, json::Array()); }

    // Starts the start-up check and waits until it has left its mark in the
    // progress record.
    void runStartUpCheck() {
        feature->start();
        // Polls for at most 600 × 25 ms = 15 s. A check that never leaves "checking" just falls
        // through, and the test's later expectations fail instead.
        for (int i = 0; i < 600; ++i) {
            auto status = feature->GetUpdateProgress().status;
            if (status != "idle" && status != "checking") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }

    // A missing log file reads as empty, so find() simply reports no match.
    std::string log() { return readFile(logPath).value_or(""); }

    // The executable's download sends a few pieces and then waits at the
    // returned gate (opened at the latest when the test ends).
    std::shared_ptr<Gate> holdExecutable() {
        auto gate = std::make_shared<Gate>();
        // Kept so TearDown can open the gate even when a test fails before opening it.
        held_.push_back(gate);
        // Only the executable's path is held; returning nullopt lets the site answer the release
        // and manifest requests normally.
        site.intercept = [this, gate](const ReceivedRequest& r) -> std::optional<Reply> {
            if (r.target != "/storage/torvanetool-linux-amd64") return std::nullopt;
            // The server sends 2 × kDownloadChunkSize bytes, then blocks in paused for up to 20 s
            // or until the gate opens.
            return Reply{.body = site.executable, .pauseAfter = 2 * kDownloadChunkSize, .paused = [gate] {
                             gate->wait(std::chrono::seconds(20));
                         }};
        };
        // The pause can only hold the download if this body is longer than the bytes sent before
        // it.
        site.executable = std::string(500000, 'n');
        return gate;
    }
    void TearDown() override {
        // Frees server threads still blocked in paused, so they do not linger for 20 s.
        for (auto& g : held_) g->open();
    }

    // Blocks until the held download has reported its pieces.
    void waitUntilDownloading() {
        const auto held = static_cast<std::int64_t>(2 * kDownloadChunkSize);
        // Waits up to 400 × 25 ms = 10 s. The count can go no higher than the held amount because
        // the server stops sending there, so an exact match is expected.
        for (int i = 0; i < 400 && feature->GetUpdateProgress().downloaded < held; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ASSERT_EQ(feature->GetUpdateProgress().downloaded, held);
    }

    std::vector<std::string> downloadsLeft() const {
        std::vector<std::string> found;
        for (auto& name : testsupport::listDir(dir.path())) {
            // Files with this prefix are the feature's partial downloads.
            if (name.starts_with("torvanetool-update-")) found.push_back(name);
        }
        return found;
    }

private:
    std::vector<std::shared_ptr<Gate>> held_;
};

}  // namespace

TEST_F(UpdateFeatureTest, TheStartUpCheckAnnouncesANewerReleaseOnce) {
    runStartUpCheck();
    // Stopped before the log, events and pending info are read, so the start-up work has finished.
    feature->stop();
    EXPECT_NE(log().find("[AutoUpdate] 发现新版本: 2.3.0\n"), std::string::npos) << log();
    EXPECT_EQ(shell.eventsNamed("app:update.available"), std::vector<std::string>{kInfoJson});
    EXPECT_EQ(call("GetUpdateProgress").json,
              R"({"status":"available","total":0,"downloaded":0,"message":"发现新版本: 2.3.0"})");
    EXPECT_EQ(call("GetPendingUpdateInfo").json, kInfoJson);
    // Pending info is handed out once; the second call gets null.
    EXPECT_EQ(call("GetPendingUpdateInfo").json, "null");
}

TEST_F(UpdateFeatureTest, NothingNewerIsNotAnnounced) {
    // Both the tag and the manifest match the current version, so the comparison finds nothing
    // newer.
    site.tag = "v2.2.12";
    site.manifestVersion = "2.2.12";
    runStartUpCheck();
    feature->stop();
    EXPECT_EQ(log().find("[AutoUpdate]"), std::string::npos) << log();
    EXPECT_TRUE(shell.eventsNamed("app:update.available").empty());
    EXPECT_EQ(call("GetPendingUpdateInfo").json, "null");
}

TEST_F(UpdateFeatureTest, AnUnreachableServerIsLoggedAndShownInTheProgressOnly) {
    // A port that was free a moment ago: nothing listens there now.
    int port;
    {
        Server gone([](const ReceivedRequest&, int) { return Reply{}; });
        port = gone.port();
    }
    ::setenv(kReleaseUrlVariable, ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
    runStartUpCheck();
    feature->stop();

    const UpdateProgress progress = feature->GetUpdateProgress();
    EXPECT_EQ(progress.status, "error");
    ASSERT_TRUE(progress.message.starts_with("检查更新失败: GET \"http://127.0.0.1:")) << progress.message;
    // The cause after the prefix must appear unchanged in the log line, so the progress message
    // and the log report the same failure.
    const std::string cause = progress.message.substr(std::string("检查更新失败: ").size());
    EXPECT_NE(log().find("[AutoUpdate] 检查更新失败: " + cause + "\n"), std::string::npos) << log();
    EXPECT_TRUE(shell.eventsNamed("app:update.available").empty());
    EXPECT_EQ(call("GetPendingUpdateInfo").json, "null");
}

TEST_F(UpdateFeatureTest, StoppingEndsAStalledStartUpCheck) {
    // Shared with the server's thread, which may still look at it after
    // this test's body has ended.
    auto serverMayAnswer = std::make_shared<std::atomic<bool>>(false);
    // The flag is captured by shared pointer so it stays valid for the server thread. The reply is
    // held back for up to 10 s.
    site.intercept = [serverMayAnswer](const ReceivedRequest&) -> std::optional<Reply> {
        for (int i = 0; i < 400 && !*serverMayAnswer; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return notFound();
    };
    feature->start();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    feature->stop();
    *serverMayAnswer = true;
    // Ended by the stop, not by its 15-second deadline nor by an answer.
    EXPECT_NE(log().find("\": context canceled\n"), std::string::npos) << log();
}

TEST_F(UpdateFeatureTest, ThePageChecksDownloadsAndInstalls) {
    auto early = call("DownloadAndInstallUpdate");
    // Installing before any check fails and also puts that error into the progress record.
    EXPECT_FALSE(early.ok);
    EXPECT_EQ(early.error, "请先检查更新");
    EXPECT_EQ(call("GetUpdateProgress").json,
              R"({"status":"error","total":0,"downloaded":0,"message":"请先检查更新"})");

    auto checked = call("CheckForUpdates");
    ASSERT_TRUE(checked.ok) << checked.error;
    EXPECT_EQ(checked.json, kInfoJson);
    // A check asked for by the page is not a start-up finding.
    EXPECT_EQ(call("GetPendingUpdateInfo").json, "null");

    auto installed = call("DownloadAndInstallUpdate");
    ASSERT_TRUE(installed.ok) << installed.error;
    EXPECT_EQ(installed.json, "null");
    // The installed file now holds exactly the site's executable.
    EXPECT_EQ(readFile(target), site.executable);
    EXPECT_EQ(call("GetUpdateProgress").json,
              R"({"status":"ready","total":0,"downloaded":0,"message":"更新已准备就绪，请重启应用"})");

    site.draft = true;
    auto failed = call("CheckForUpdates");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error, "latest release is draft");
}

TEST_F(UpdateFeatureTest, TheTokenNeverReachesTheLog) {
    site.intercept = [](const ReceivedRequest& r) -> std::optional<Reply> {
        if (r.target == kLatestPath) return Reply{.status = 401, .body = "bad token"};
        return std::nullopt;
    };
    runStartUpCheck();
    feature->stop();
    EXPECT_NE(log().find("unexpected status: 401 Unauthorized"), std::string::npos) << log();
    // The 401 status is logged, but the configured token text appears nowhere in the log.
    EXPECT_EQ(log().find(kToken), std::string::npos);
}

TEST_F(UpdateFeatureTest, ThePageCancelsADownloadAndCannotStartASecondMeanwhile) {
    auto gate = holdExecutable();
    ASSERT_TRUE(call("CheckForUpdates").ok);
    auto install = std::async(std::launch::async, [&] { return call("DownloadAndInstallUpdate"); });
    waitUntilDownloading();

    auto second = call("DownloadAndInstallUpdate");
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.error, "update already in progress");

    auto cancelled = call("CancelUpdateDownload");
    ASSERT_TRUE(cancelled.ok) << cancelled.error;
    EXPECT_EQ(cancelled.json, "null");
    // The result is taken before the gate opens, so the cancel alone ended the download while the
    // server was still paused.
    auto ended = install.get();
    gate->open();
    EXPECT_FALSE(ended.ok);
    EXPECT_EQ(ended.error, "已取消");
    EXPECT_EQ(call("GetUpdateProgress").json, R"({"status":"cancelled","total":0,"downloaded":0,"message":"已取消"})");
    // The partial file is removed and the old program is left untouched.
    EXPECT_EQ(downloadsLeft(), std::vector<std::string>{});
    EXPECT_EQ(readFile(target), "old program");

    // Nothing to cancel now: the progress stays as it is.
    EXPECT_TRUE(call("CancelUpdateDownload").ok);
    EXPECT_EQ(feature->GetUpdateProgress().status, "cancelled");
}

TEST_F(UpdateFeatureTest, StoppingEndsADownloadAndRemovesItsFileBeforeReturning) {
    auto gate = holdExecutable();
    ASSERT_TRUE(call("CheckForUpdates").ok);
    auto install = std::async(std::launch::async, [&] { return call("DownloadAndInstallUpdate"); });
    waitUntilDownloading();
    // Exactly one partial file exists while the download is held.
    EXPECT_EQ(downloadsLeft().size(), 1u);

    feature->stop();
    // Checked before the server lets go: the stop itself ended the download.
    EXPECT_EQ(downloadsLeft(), std::vector<std::string>{});
    gate->open();
    auto ended = install.get();
    EXPECT_FALSE(ended.ok);
    EXPECT_TRUE(ended.error.ends_with(": context canceled")) << ended.error;
    EXPECT_EQ(readFile(target), "old program");
}
