// Self-update: checks the release server for a newer release, remembers it
// as the candidate, and downloads, verifies and installs it over the
// running program, reporting each step in a progress record that the page
// polls. Every method may run on several threads at once (the start-up
// check and a user's click may overlap); the last progress written wins.
// One installation runs at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "core/result.hpp"
#include "update/call_context.hpp"
#include "update/download.hpp"
#include "update/release_records.hpp"
#include "update/self_replace.hpp"
#include "update/update_info.hpp"

namespace torvane {

struct UpdateServiceOptions {
    // This build's manifest entry ("linux-amd64") and version ("2.2.12").
    std::string platform;
    std::string currentVersion;
    // Base64 Ed25519 key that release manifests must be signed with; empty
    // accepts unsigned releases.
    std::string releasePublicKey;
    // Where the new program goes (the running program's file by default)
    // and, for failure-injection tests, a hook run before each step.
    ReplaceOptions install;
    // How long a download may receive nothing before it ends.
    std::chrono::milliseconds downloadStallLimit = kDownloadStallLimit;
};

// This build's platform and version, its release key, and the running
// program as the file to replace.
UpdateServiceOptions defaultUpdateServiceOptions();

class UpdateService {
public:
    explicit UpdateService(UpdateServiceOptions options = defaultUpdateServiceOptions());

    // Checks the release server named by the environment (LoadGiteaConfig)
    // and remembers the newer release, if any, for DownloadAndInstall.
    Result<UpdateInfo> CheckForUpdates(const CallContext& ctx);

    // Downloads the remembered release without the access token, checks its
    // digest against the manifest's and installs it. Fails with "请先检查更新"
    // when no check has found a release to install, and at once with
    // "update already in progress" while another installation runs (whose
    // progress it leaves alone). Whatever ends it short of installing
    // removes the downloaded file.
    Status DownloadAndInstall(const CallContext& ctx);

    // Ends the download under way: the installation call fails with "已取消"
    // and the progress reads "cancelled". Does nothing when no download
    // runs; a program already being replaced is not interrupted.
    void CancelDownload();

    // Waits, at most `limit`, until no installation runs; true when none
    // does. The application waits so on its way out, after cancelling, so
    // that a download's file is removed before the process ends.
    bool waitUntilIdle(std::chrono::milliseconds limit);

    UpdateProgress GetProgress() const;

private:
    Status downloadAndInstall(const CallContext& ctx);
    void endInstallation();

    void setProgress(std::string status, std::int64_t total, std::int64_t downloaded, std::string message);
    void setCandidate(std::optional<ReleaseCandidate> candidate);
    std::optional<ReleaseCandidate> getCandidate() const;

    const UpdateServiceOptions options_;
    UpdateProgress progress_;
    mutable std::shared_mutex progressLock_;
    std::optional<ReleaseCandidate> candidate_;
    mutable std::shared_mutex candidateLock_;

    // Whether an installation runs, and whether it is still downloading
    // (and so may be cancelled).
    std::mutex runMu_;
    std::condition_variable runEnded_;
    bool running_ = false;
    bool downloading_ = false;
    std::atomic<bool> cancelRequested_{false};
};

}  // namespace torvane
