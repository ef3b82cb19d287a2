#include "update/update_service.hpp"

#include <unistd.h>

#include <mutex>
#include <utility>

#include "build_settings.hpp"
#include "update/download.hpp"
#include "update/gitea_config.hpp"
#include "update/progress_messages.hpp"
#include "update/release_candidate.hpp"
#include "update/version.hpp"

namespace torvane {

UpdateServiceOptions defaultUpdateServiceOptions() {
    return UpdateServiceOptions{
        .platform = platformKey(),
        .currentVersion = build::kVersion,
        .releasePublicKey = build::kReleasePublicKey,
        .install = {},
        .downloadStallLimit = kDownloadStallLimit,
    };
}

UpdateService::UpdateService(UpdateServiceOptions options) : options_(std::move(options)) {
    progress_.status = update_status::kIdle;
    // The running program's path is settled now, while the system still
    // names it: after the first installation it reads as deleted.
    if (options_.install.targetPath.empty()) (void)runningExecutablePath();
}

Result<UpdateInfo> UpdateService::CheckForUpdates(const CallContext& ctx) {
    setProgress(update_status::kChecking, 0, 0, kCheckingMessage);

    auto config = LoadGiteaConfig();
    if (!config) {
        // Nothing was asked of the server, so what an earlier check found
        // still stands.
        setProgress(update_status::kError, 0, 0, checkFailedMessage(config.error().text()));
        return config.error();
    }

    auto check = GetLatestReleaseCandidate(ctx, config->baseURL, config->owner, config->repo, config->token,
                                           options_.platform, options_.currentVersion, options_.releasePublicKey);
    if (!check) {
        setCandidate(std::nullopt);
        setProgress(update_status::kError, 0, 0, checkFailedMessage(check.error().text()));
        return check.error();
    }

    setCandidate(check->candidate);
    const UpdateInfo& info = check->info;
    if (info.available) {
        setProgress(update_status::kAvailable, 0, 0, availableMessage(info.version));
    } else {
        setProgress(update_status::kNotAvailable, 0, 0, kNotAvailableMessage);
    }
    return info;
}

namespace {

// The downloaded file, removed when the installation ends short of success:
// a failed or cancelled attempt leaves nothing in the temporary directory.
class DownloadedFileGuard {
public:
    ~DownloadedFileGuard() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    void hold(std::string path) { path_ = std::move(path); }
    void keep() { path_.clear(); }

private:
    std::string path_;
};

}  // namespace

Status UpdateService::DownloadAndInstall(const CallContext& ctx) {
    {
        std::lock_guard lock(runMu_);
        if (running_) return Error(kUpdateInProgress);
        running_ = true;
        downloading_ = true;
        cancelRequested_.store(false, std::memory_order_release);
    }
    Status result = downloadAndInstall(ctx);
    endInstallation();
    return result;
}

void UpdateService::endInstallation() {
    std::lock_guard lock(runMu_);
    running_ = false;
    downloading_ = false;
    runEnded_.notify_all();
}

void UpdateService::CancelDownload() {
    std::lock_guard lock(runMu_);
    if (downloading_) cancelRequested_.store(true, std::memory_order_release);
}

bool UpdateService::waitUntilIdle(std::chrono::milliseconds limit) {
    std::unique_lock lock(runMu_);
    return runEnded_.wait_for(lock, limit, [this] { return !running_; });
}

Status UpdateService::downloadAndInstall(const CallContext& ctx) {
    setProgress(update_status::kDownloading, 0, 0, kDownloadStartMessage);

    const auto candidate = getCandidate();
    if (!candidate) {
        setProgress(update_status::kError, 0, 0, kCheckFirstMessage);
        return Error(kCheckFirstMessage);
    }

    // The executable's address needs no credentials, and the token must not
    // travel to wherever it points.
    auto downloaded = DownloadWithProgress(
        ctx.alsoCancelledBy(&cancelRequested_), candidate->downloadURL, "",
        [this](std::int64_t total, std::int64_t got) {
            setProgress(update_status::kDownloading, total, got, downloadProgressMessage(total, got));
        },
        options_.downloadStallLimit);
    DownloadedFileGuard file;
    if (downloaded) file.hold(downloaded->path);

    // A cancel that came while the download ran wins even over a download
    // that has just completed: past this point nothing interrupts.
    bool cancelled;
    {
        std::lock_guard lock(runMu_);
        downloading_ = false;
        cancelled = cancelRequested_.load(std::memory_order_acquire);
    }
    if (cancelled) {
        setProgress(update_status::kCancelled, 0, 0, kCancelledMessage);
        return Error(kCancelledMessage);
    }
    if (!downloaded) {
        setProgress(update_status::kError, 0, 0, downloadFailedMessage(downloaded.error().text()));
        return downloaded.error();
    }

    if (!digestMatchesManifest(downloaded->sha256, candidate->sha256)) {
        setProgress(update_status::kError, 0, 0, kVerifyFailedMessage);
        return Error("sha256 mismatch");
    }

    setProgress(update_status::kInstalling, 0, 0, kInstallingMessage);
    if (auto st = ApplyBinaryUpdate(downloaded->path, candidate->sha256, options_.install); !st) {
        setProgress(update_status::kError, 0, 0, installFailedMessage(st.error().text()));
        return st;
    }

    // A successful installation leaves its file in the temporary directory;
    // only attempts that failed are cleared away.
    file.keep();
    setProgress(update_status::kReady, 0, 0, kReadyMessage);
    return {};
}

UpdateProgress UpdateService::GetProgress() const {
    std::shared_lock lock(progressLock_);
    return progress_;
}

void UpdateService::setProgress(std::string status, std::int64_t total, std::int64_t downloaded, std::string message) {
    std::unique_lock lock(progressLock_);
    progress_ = UpdateProgress{std::move(status), total, downloaded, std::move(message)};
}

void UpdateService::setCandidate(std::optional<ReleaseCandidate> candidate) {
    std::unique_lock lock(candidateLock_);
    candidate_ = std::move(candidate);
}

std::optional<ReleaseCandidate> UpdateService::getCandidate() const {
    std::shared_lock lock(candidateLock_);
    return candidate_;
}

}  // namespace torvane
