// The update service against a loopback release server: the progress the
// page polls at every step, the candidate a check leaves for the install,
// an installation interrupted at each of its steps with nothing left in the
// temporary directory, a cancel, and one installation at a time.
#include "update/update_service.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "release_site.hpp"
#include "signing_keys.hpp"
#include "support/gate.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "update/gitea_config.hpp"

using namespace torvane;
using namespace releasetest;
using testsupport::Gate;
using testsupport::listDir;
using testsupport::readFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

const std::string kOldProgram = "#!/bin/sh\necho old program\n";
// Where a held download stops: a whole number of the pieces progress is
// reported in, so the progress reaches it.
constexpr std::size_t kHeldAt = 3 * kDownloadChunkSize;

// Flattens a snapshot to "status total downloaded message"; an empty message leaves a trailing
// space, as in "idle 0 0 ".
std::string progressOf(const UpdateProgress& p) {
    return p.status + " " + std::to_string(p.total) + " " + std::to_string(p.downloaded) + " " + p.message;
}

class UpdateServiceTest : public ::testing::Test {
protected:
    ReleaseSite site;
    TempDir bin;
    TempDir tmp;
    std::string target = bin / "torvanetool";
    // TMPDIR points at tmp so that downloads land there, letting tests check that this directory
    // is empty afterwards; the release URL is given with a trailing slash.
    ScopedEnv env{{kReleaseUrlVariable, site.baseURL() + "/"},
                  {kReleaseOwnerVariable, kOwner},
                  {kReleaseRepoVariable, kRepo},
                  {kReleaseTokenVariable, kToken},
                  {"TMPDIR", tmp.path()}};
    // Looked up each time a step is reached, through makeService's beforeStep, so an empty hook
    // lets every step go ahead.
    InstallStepHook hook;
    std::string releaseKey;
    std::chrono::milliseconds stallLimit = kDownloadStallLimit;
    // Where the executable's download waits, when a test holds it; shared
    // with the server's thread, which may still wait there after the test.
    std::shared_ptr<Gate> held = std::make_shared<Gate>();

    // Releases any server thread still paused at the gate, so it need not sit out its 20-second
    // wait.
    void TearDown() override { held->open(); }

    // The executable's download sends `before` bytes, then waits at `held`.
    void holdExecutableAfter(std::size_t before) {
        // The gate is captured as its own shared pointer, so a paused server thread keeps that
        // gate alive after `held` is replaced; requests for any other target get the site's normal
        // answer.
        site.intercept = [this, gate = held, before](const ReceivedRequest& r) -> std::optional<Reply> {
            if (r.target != "/storage/torvanetool-linux-amd64") return std::nullopt;
            return Reply{.body = site.executable, .pauseAfter = before, .paused = [gate] {
                             gate->wait(std::chrono::seconds(20));
                         }};
        };
    }

    // Polls up to 400 times at 25 ms, about 10 seconds, and returns the last snapshot even if
    // `bytes` was never reached, letting the caller's assertion show what was.
    static UpdateProgress progressOnceReceived(const UpdateService& service, std::size_t bytes) {
        UpdateProgress p;
        for (int i = 0; i < 400; ++i) {
            p = service.GetProgress();
            if (p.downloaded >= static_cast<std::int64_t>(bytes)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return p;
    }

    void SetUp() override { writeFile(target, kOldProgram); }

    // releaseKey and stallLimit are read when the service is made, so tests set them first;
    // beforeStep instead consults `hook` at every step.
    UpdateService makeService() {
        return UpdateService(UpdateServiceOptions{
            .platform = "linux-amd64",
            .currentVersion = "2.2.12",
            .releasePublicKey = releaseKey,
            .install = {.targetPath = target,
                        .beforeStep = [this](InstallStep s) { return hook ? hook(s) : Status(); }},
            .downloadStallLimit = stallLimit,
        });
    }

    // Each request for the executable adds one, the comparison's bool counting as 1.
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
    // A new service reports idle, with zeros and no message.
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
        // Every case starts from a newer non-draft release, 2.3.0 against the current 2.2.12,
        // before making its own change.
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
    // The refusal's text also becomes the progress's error message, and the target is left
    // untouched.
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
    // Polled twice: reading the ready state does not reset it.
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
        // A first check that succeeds leaves a candidate; the altered second check decides whether
        // that candidate survives.
        ASSERT_TRUE(service.CheckForUpdates(checkContext()).ok()) << c.what;
        c.breakSecondCheck(site);
        // Removing the token is this case's way of making the settings incomplete.
        if (c.withoutToken) ::unsetenv(kReleaseTokenVariable);
        (void)service.CheckForUpdates(checkContext());
        ::setenv(kReleaseTokenVariable, kToken, 1);
        // The token and the non-draft state are back before installing, so the install is judged
        // only by whether a candidate survived.
        site.draft = false;
        Status st = service.DownloadAndInstall(CallContext());
        EXPECT_EQ(st.ok(), c.installable) << c.what << ": " << (st.ok() ? "" : st.error().text());
        if (!c.installable) {
            // A failed or empty second check drops the candidate, so the install answers as if no
            // check had been made.
            EXPECT_EQ(st.error().text(), "请先检查更新") << c.what;
        }
    }
}

TEST_F(UpdateServiceTest, ProgressWhileDownloadingWithAndWithoutALength) {
    // 2097152 bytes is 2 MiB, and the server pauses after its first 32768.
    site.executable = std::string(2097152, 'x');
    for (bool chunked : {false, true}) {
        // The paused server waits on this future, for at most 20 seconds, until the test has read
        // the progress; the shared future is copied into the handler so every copy of it can wait.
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
        // With a length, total is 2097152 and 32768 / 2097152 = 1.5625%, shown as 1.6%; without
        // one, total is -1 and the message gives megabytes, 32768 / 1048576 = 0.03125, shown as
        // 0.03.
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
    // The uppercased correct digest, an empty one and 64 zeros all fail: the service compares the
    // published digest exactly, while ApplyBinaryUpdate accepted the uppercase form.
    for (const std::string& published : {upper, std::string(), std::string(64, '0')}) {
        site.assets = {{"linux-amd64", {"t", published, site.assetURL("torvanetool-linux-amd64")}}};
        UpdateService service = makeService();
        ASSERT_TRUE(service.CheckForUpdates(checkContext()).ok());
        Status st = service.DownloadAndInstall(CallContext());
        ASSERT_FALSE(st.ok()) << published;
        // The error is just "sha256 mismatch", with no digests in it.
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
             // The body is cut after 200000 of its 500000 bytes, so the download itself fails.
             s.executable = std::string(500000, 'n');
             s.intercept = [&s](const ReceivedRequest& r) -> std::optional<Reply> {
                 if (r.target != "/storage/torvanetool-linux-amd64") return std::nullopt;
                 return Reply{.body = s.executable, .cutAfter = 200000};
             };
         },
         std::nullopt, "下载失败: "},
        {"verify",
         [](ReleaseSite& s) {
             // A digest of 64 'f' characters that the downloaded file does not match.
             s.assets = {{"linux-amd64", {"t", std::string(64, 'f'), s.assetURL("torvanetool-linux-amd64")}}};
         },
         std::nullopt, "文件校验失败"},
        {"write .new", [](ReleaseSite&) {}, InstallStep::NewPartlyWritten, "安装失败: "},
        {"rename", [](ReleaseSite&) {}, InstallStep::Swap, "安装失败: "},
    };
    for (const auto& c : cases) {
        // Each case starts from the plain site, since earlier cases replaced its handler, assets
        // and executable.
        site.intercept = nullptr;
        site.assets.reset();
        site.executable = "#!/bin/sh\necho new program\n";
        c.publish(site);
        // The hook holds the current case by reference and fails only at that case's step; cases
        // without a step let every step through.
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
        // A download cut short leaves nothing in TMPDIR.
        if (std::string(c.step) == "download") {
            EXPECT_TRUE(listDir(tmp.path()).empty());
        }
    }
    // Cleared before `cases`, which the hook refers to, goes out of scope.
    hook = nullptr;
}

TEST_F(UpdateServiceTest, AnUnsignedReleaseIsNeverDownloadedWhenSignaturesAreRequired) {
    SigningKey key;
    SigningKey other;
    // Set before makeService, where the key is read.
    releaseKey = key.publicKey();
    site.withSignatureAsset = true;
    // Signed with the other key, so verification against releaseKey fails.
    site.signature = other.sign(site.manifest());
    UpdateService service = makeService();
    auto info = service.CheckForUpdates(checkContext());
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error().text(), "release signature invalid");
    EXPECT_EQ(progressOf(service.GetProgress()), "error 0 0 检查更新失败: release signature invalid");
    EXPECT_EQ(service.DownloadAndInstall(CallContext()).error().text(), "请先检查更新");
    // The failed check never reached the executable.
    EXPECT_EQ(executableDownloads(), 0);

    // Re-signing with the right key lets the same service check and install.
    site.signature = key.sign(site.manifest());
    ASSERT_TRUE(service.CheckForUpdates(checkContext()).ok());
    ASSERT_TRUE(service.DownloadAndInstall(CallContext()).ok());
    EXPECT_EQ(readFile(target), site.executable);
}

TEST_F(UpdateServiceTest, EveryWayAnInstallationFailsLeavesNoDownloadBehind) {
    using namespace std::chrono_literals;
    const std::string program(400000, 'p');
    struct Case {
        const char* what;
        // Sets up the server (and the test) for this way of failing; runs
        // `during` once the download is under way, when set.
        std::function<void()> arrange;
        std::function<void(UpdateService&)> during;
        std::string error;     // whole text, or its start when it ends in "…"
        std::string progress;  // likewise
    } cases[] = {
        {"the digest differs",
         [this] {
             site.assets = {{"linux-amd64", {"t", std::string(64, 'f'), site.assetURL("torvanetool-linux-amd64")}}};
         },
         nullptr, "sha256 mismatch", "error 0 0 文件校验失败"},
        {"a body with no length is cut short, so only the digest can tell",
         [this] {
             site.intercept = [this](const ReceivedRequest& r) -> std::optional<Reply> {
                 if (r.target != "/storage/torvanetool-linux-amd64") return std::nullopt;
                 // untilClose sends no length, so closing after 150000 of the 400000 bytes reads
                 // as a complete body.
                 return Reply{.body = site.executable, .untilClose = true, .cutAfter = 150000};
             };
         },
         nullptr, "sha256 mismatch", "error 0 0 文件校验失败"},
        {"a body with a length is cut short",
         [this] {
             site.intercept = [this](const ReceivedRequest& r) -> std::optional<Reply> {
                 if (r.target != "/storage/torvanetool-linux-amd64") return std::nullopt;
                 // With a length, the short body is a read error instead, reported in the download
                 // message.
                 return Reply{.body = site.executable, .cutAfter = 150000};
             };
         },
         nullptr, "reading the answer to GET …", "error 0 0 下载失败: reading the answer to GET …"},
        {"the server falls silent",
         [this] {
             // The service gives up after 300 ms without data, while the server sits at the gate.
             stallLimit = 300ms;
             holdExecutableAfter(kHeldAt);
         },
         nullptr, "download stalled: no data for 300ms", "error 0 0 下载失败: download stalled: no data for 300ms"},
        {"the user cancels", [this] { holdExecutableAfter(kHeldAt); },
         [](UpdateService& service) { service.CancelDownload(); }, "已取消", "cancelled 0 0 已取消"},
        {"the program cannot be replaced",
         [this] {
             hook = [](InstallStep s) -> Status {
                 if (s == InstallStep::Swap) return Error("injected failure");
                 return {};
             };
         },
         nullptr, "…", "error 0 0 安装失败: …"},
    };
    // A wanted text that ends in "…" is compared as a prefix without it; "…" takes more than one
    // byte in UTF-8, so its length is measured as a string, and "…" alone matches anything.
    auto matches = [](const std::string& got, const std::string& want) {
        if (want.ends_with("…")) return got.starts_with(want.substr(0, want.size() - std::string("…").size()));
        return got == want;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        site.intercept = nullptr;
        site.assets.reset();
        site.executable = program;
        hook = nullptr;
        stallLimit = kDownloadStallLimit;
        // Releases a server still held by the previous case before a new, closed gate is made for
        // this one.
        held->open();
        held = std::make_shared<Gate>();
        // arrange runs before makeService, so the stall limit and hook it sets reach the new
        // service.
        c.arrange();

        UpdateService service = makeService();
        ASSERT_TRUE(service.CheckForUpdates(checkContext()).ok());
        auto install = std::async(std::launch::async, [&] { return service.DownloadAndInstall(CallContext()); });
        if (c.during) {
            // The action runs only once the download sits at the pause point, kHeldAt bytes in.
            EXPECT_EQ(progressOnceReceived(service, kHeldAt).downloaded, static_cast<std::int64_t>(kHeldAt));
            c.during(service);
        }
        Status st = install.get();
        // Lets the server thread of a held download finish now that the result is known.
        held->open();
        ASSERT_FALSE(st.ok());
        EXPECT_TRUE(matches(st.error().text(), c.error)) << st.error().text();
        EXPECT_TRUE(matches(progressOf(service.GetProgress()), c.progress)) << progressOf(service.GetProgress());
        // Every way of failing, a cancel included, must leave TMPDIR empty and the target
        // unchanged.
        EXPECT_EQ(listDir(tmp.path()), std::vector<std::string>{});
        EXPECT_EQ(readFile(target), kOldProgram);
    }
}

TEST_F(UpdateServiceTest, OneInstallationAtATime) {
    site.executable = std::string(300000, 'n');
    // The executable stops after kHeldAt of its 300000 bytes until the gate opens.
    holdExecutableAfter(kHeldAt);
    UpdateService service = makeService();
    ASSERT_TRUE(service.CheckForUpdates(checkContext()).ok());
    // A cancel with nothing to cancel changes nothing, and is not kept for
    // the next download.
    service.CancelDownload();
    EXPECT_EQ(progressOf(service.GetProgress()), "available 0 0 发现新版本: 2.3.0");

    auto first = std::async(std::launch::async, [&] { return service.DownloadAndInstall(CallContext()); });
    const UpdateProgress during = progressOnceReceived(service, kHeldAt);
    ASSERT_EQ(during.status, "downloading");

    // Answered while the first still waits for its server, and without
    // touching the progress the page follows.
    Status second = service.DownloadAndInstall(CallContext());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().text(), "update already in progress");
    // The rejected second call returned while the first had not yet finished.
    EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(progressOf(service.GetProgress()), progressOf(during));

    held->open();
    // The earlier cancel did not stop this download: it completes.
    Status st = first.get();
    ASSERT_TRUE(st.ok()) << st.error().text();
    EXPECT_EQ(readFile(target), site.executable);

    // Once it has ended, the next one runs.
    site.intercept = nullptr;
    // The candidate is still kept after the first install, so no new check is needed before this
    // one.
    writeFile(target, kOldProgram);
    ASSERT_TRUE(service.DownloadAndInstall(CallContext()).ok());
    EXPECT_EQ(readFile(target), site.executable);
}
