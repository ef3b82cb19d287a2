// The update service against a loopback release server: the progress the
// page polls at every step, the candidate a check leaves for the install,
// and an installation interrupted at each of its steps.
#include "update/update_service.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "release_site.hpp"
#include "signing_keys.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "update/gitea_config.hpp"

using namespace torvane;
using namespace releasetest;
using testsupport::listDir;
using testsupport::readFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

const std::string kOldProgram = "#!/bin/sh\necho old program\n";

std::string progressOf(const UpdateProgress& p) {
    return p.status + " " + std::to_string(p.total) + " " + std::to_string(p.downloaded) + " " + p.message;
}

class UpdateServiceTest : public ::testing::Test {
protected:
    ReleaseSite site;
    TempDir bin;
    TempDir tmp;
    std::string target = bin / "torvanetool";
    ScopedEnv env{{kReleaseUrlVariable, site.baseURL() + "/"},
                  {kReleaseOwnerVariable, kOwner},
                  {kReleaseRepoVariable, kRepo},
                  {kReleaseTokenVariable, kToken},
                  {"TMPDIR", tmp.path()}};
    InstallStepHook hook;
    std::string releaseKey;

    void SetUp() override { writeFile(target, kOldProgram); }

    UpdateService makeService() {
        return UpdateService(UpdateServiceOptions{
            .platform = "linux-amd64",
            .currentVersion = "2.2.12",
            .releasePublicKey = releaseKey,
            .install = {.targetPath = target,
                        .beforeStep = [this](InstallStep s) { return hook ? hook(s) : Status(); }},
        });
    }

    int executableDownloads() const {
        int n = 0;
        for (const auto& r : site.files().requests()) n += r.target == "/storage/torvanetool-linux-amd64";
        return n;
    }
};

CallContext checkContext() { return CallContext::withTimeout(std::chrono::seconds(15)); }

}  // namespace

TEST_F(UpdateServiceTest, ACheckReportsWhatItFound) {
    UpdateService service = makeService();
    EXPECT_EQ(progressOf(service.GetProgress()), "idle 0 0 ");

    struct Case {
        const char* what;
        std::function<void(ReleaseSite&)> publish;
        std::string progress;
    } cases[] = {
        {"newer", [](ReleaseSite&) {}, "available 0 0 发现新版本: 2.3.0"},
        {"same",
         [](ReleaseSite& s) {
             s.tag = "v2.2.12";
             s.manifestVersion = "";
         },
         "not_available 0 0 已是最新版本"},
        {"draft", [](ReleaseSite& s) { s.draft = true; }, "error 0 0 检查更新失败: latest release is draft"},
    };
    for (const auto& c : cases) {
        site.draft = false;
        site.tag = "v2.3.0";
        site.manifestVersion = "2.3.0";
        c.publish(site);
        (void)service.CheckForUpdates(checkContext());
        EXPECT_EQ(progressOf(service.GetProgress()), c.progress) << c.what;
    }
}

TEST_F(UpdateServiceTest, InstallingBeforeAnyCheckAsksForOne) {
    UpdateService service = makeService();
    Status st = service.DownloadAndInstall(CallContext());
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(), "请先检查更新");
    EXPECT_EQ(progressOf(service.GetProgress()), "error 0 0 请先检查更新");
    EXPECT_EQ(readFile(target), kOldProgram);
}

TEST_F(UpdateServiceTest, InstallsTheCheckedReleaseAndStaysReady) {
    UpdateService service = makeService();
    ASSERT_TRUE(service.CheckForUpdates(checkContext()).ok());
    Status st = service.DownloadAndInstall(CallContext());
    ASSERT_TRUE(st.ok()) << st.error().text();
    EXPECT_EQ(readFile(target), site.executable);
    EXPECT_EQ(testsupport::modeOf(target), 0755);
    EXPECT_EQ(listDir(bin.path()), std::vector<std::string>{"torvanetool"});
    EXPECT_EQ(progressOf(service.GetProgress()), "ready 0 0 更新已准备就绪，请重启应用");
    EXPECT_EQ(progressOf(service.GetProgress()), "ready 0 0 更新已准备就绪，请重启应用");

    // The executable travels without the token, even to the server itself.
    for (const auto& r : site.api().requests()) {
        if (r.target.ends_with("/torvanetool-linux-amd64")) {
            EXPECT_FALSE(r.has("authorization"));
        }
    }
    for (const auto& r : site.files().requests()) EXPECT_FALSE(r.has("authorization")) << r.target;

    // The candidate is kept: asking again installs the same release again.
    writeFile(target, kOldProgram);
    ASSERT_TRUE(service.DownloadAndInstall(CallContext()).ok());
    EXPECT_EQ(readFile(target), site.executable);
    EXPECT_EQ(executableDownloads(), 2);
}

TEST_F(UpdateServiceTest, WhichChecksReplaceTheCandidate) {
    struct Case {
        const char* what;
        std::function<void(ReleaseSite&)> breakSecondCheck;
        bool withoutToken;
        bool installable;
    } cases[] = {
        // The settings are read before anything is asked of the server, so
        // what the first check found still stands.
        {"settings missing", [](ReleaseSite&) {}, true, true},
        {"the server fails", [](ReleaseSite& s) { s.draft = true; }, false, false},
        {"nothing newer",
         [](ReleaseSite& s) {
             s.tag = "v2.2.12";
             s.manifestVersion = "";
         },
         false, false},
    };
    for (const auto& c : cases) {
        site.draft = false;
        site.tag = "v2.3.0";
        site.manifestVersion = "2.3.0";
        UpdateService service = makeService();
        ASSERT_TRUE(service.CheckForUpdates(checkContext()).ok()) << c.what;
        c.breakSecondCheck(site);
        if (c.withoutToken) ::unsetenv(kReleaseTokenVariable);
        (void)service.CheckForUpdates(checkContext());
        ::setenv(kReleaseTokenVariable, kToken, 1);
        site.draft = false;
        Status st = service.DownloadAndInstall(CallContext());
        EXPECT_EQ(st.ok(), c.installable) << c.what << ": " << (st.ok() ? "" : st.error().text());
        if (!c.installable) {
            EXPECT_EQ(st.error().text(), "请先检查更新") << c.what;
        }
    }
}

TEST_F(UpdateServiceTest, ProgressWhileDownloadingWithAndWithoutALength) {
    site.executable = std::string(2097152, 'x');
    for (bool chunked : {false, true}) {
        std::promise<void> seen;
        auto goOn = seen.get_future().share();
        site.intercept = [&, goOn](const ReceivedRequest& r) -> std::optional<Reply> {
            if (r.target != "/storage/torvanetool-linux-amd64") return std::nullopt;
            return Reply{.body = site.executable, .chunked = chunked, .pauseAfter = 32768, .paused = [goOn] {
                             goOn.wait_for(std::chrono::seconds(20));
                         }};
        };
        UpdateService service = makeService();
        ASSERT_TRUE(service.CheckForUpdates(checkContext()).ok());
        auto install = std::async(std::launch::async, [&] { return service.DownloadAndInstall(CallContext()); });

        UpdateProgress during;
        for (int i = 0; i < 400; ++i) {
            during = service.GetProgress();
            if (during.downloaded == 32768) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        seen.set_value();
        EXPECT_EQ(progressOf(during),
                  chunked ? "downloading -1 32768 已下载 0.03 MB" : "downloading 2097152 32768 正在下载... 1.6%");
        Status st = install.get();
        EXPECT_TRUE(st.ok()) << st.error().text();
        EXPECT_EQ(service.GetProgress().status, "ready");
    }
}

TEST_F(UpdateServiceTest, DigestsThatDoNotMatchExactlyInstallNothing) {
    std::string upper = site.executableSha256();
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const std::string& published : {upper, std::string(), std::string(64, '0')}) {
        site.assets = {{"linux-amd64", {"t", published, site.assetURL("torvanetool-linux-amd64")}}};
        UpdateService service = makeService();
        ASSERT_TRUE(service.CheckForUpdates(checkContext()).ok());
        Status st = service.DownloadAndInstall(CallContext());
        ASSERT_FALSE(st.ok()) << published;
        EXPECT_EQ(st.error().text(), "sha256 mismatch");
        EXPECT_EQ(progressOf(service.GetProgress()), "error 0 0 文件校验失败");
        EXPECT_EQ(readFile(target), kOldProgram);
        EXPECT_EQ(listDir(bin.path()), std::vector<std::string>{"torvanetool"});
    }
}

TEST_F(UpdateServiceTest, AnInstallInterruptedAtAnyStepKeepsTheOldProgram) {
    struct Case {
        const char* step;
        std::function<void(ReleaseSite&)> publish;
        std::optional<InstallStep> failingStep;
        std::string messageStart;
    } cases[] = {
        {"download",
         [](ReleaseSite& s) {
             s.executable = std::string(500000, 'n');
             s.intercept = [&s](const ReceivedRequest& r) -> std::optional<Reply> {
                 if (r.target != "/storage/torvanetool-linux-amd64") return std::nullopt;
                 return Reply{.body = s.executable, .cutAfter = 200000};
             };
         },
         std::nullopt, "下载失败: "},
        {"verify",
         [](ReleaseSite& s) {
             s.assets = {{"linux-amd64", {"t", std::string(64, 'f'), s.assetURL("torvanetool-linux-amd64")}}};
         },
         std::nullopt, "文件校验失败"},
        {"write .new", [](ReleaseSite&) {}, InstallStep::NewPartlyWritten, "安装失败: "},
        {"rename", [](ReleaseSite&) {}, InstallStep::Swap, "安装失败: "},
    };
    for (const auto& c : cases) {
        site.intercept = nullptr;
        site.assets.reset();
        site.executable = "#!/bin/sh\necho new program\n";
        c.publish(site);
        hook = [&c](InstallStep s) -> Status {
            if (c.failingStep && s == *c.failingStep) return Error("injected failure");
            return {};
        };
        UpdateService service = makeService();
        ASSERT_TRUE(service.CheckForUpdates(checkContext()).ok()) << c.step;
        Status st = service.DownloadAndInstall(CallContext());
        ASSERT_FALSE(st.ok()) << c.step;
        const UpdateProgress p = service.GetProgress();
        EXPECT_EQ(p.status, "error") << c.step;
        EXPECT_TRUE(p.message.starts_with(c.messageStart)) << c.step << ": " << p.message;
        EXPECT_EQ(readFile(target), kOldProgram) << c.step;
        EXPECT_EQ(listDir(bin.path()), std::vector<std::string>{"torvanetool"}) << c.step;
        if (std::string(c.step) == "download") {
            EXPECT_TRUE(listDir(tmp.path()).empty());
        }
    }
    hook = nullptr;
}

TEST_F(UpdateServiceTest, AnUnsignedReleaseIsNeverDownloadedWhenSignaturesAreRequired) {
    SigningKey key;
    SigningKey other;
    releaseKey = key.publicKey();
    site.withSignatureAsset = true;
    site.signature = other.sign(site.manifest());
    UpdateService service = makeService();
    auto info = service.CheckForUpdates(checkContext());
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error().text(), "release signature invalid");
    EXPECT_EQ(progressOf(service.GetProgress()), "error 0 0 检查更新失败: release signature invalid");
    EXPECT_EQ(service.DownloadAndInstall(CallContext()).error().text(), "请先检查更新");
    EXPECT_EQ(executableDownloads(), 0);

    site.signature = key.sign(site.manifest());
    ASSERT_TRUE(service.CheckForUpdates(checkContext()).ok());
    ASSERT_TRUE(service.DownloadAndInstall(CallContext()).ok());
    EXPECT_EQ(readFile(target), site.executable);
}
