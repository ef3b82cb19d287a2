#include "update/update_service.hpp"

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

Status UpdateService::DownloadAndInstall(const CallContext& ctx) {
    setProgress(update_status::kDownloading, 0, 0, kDownloadStartMessage);

    const auto candidate = getCandidate();
    if (!candidate) {
        setProgress(update_status::kError, 0, 0, kCheckFirstMessage);
        return Error(kCheckFirstMessage);
    }

    // The executable's address needs no credentials, and the token must not
    // travel to wherever it points.
    auto downloaded =
        DownloadWithProgress(ctx, candidate->downloadURL, "", [this](std::int64_t total, std::int64_t got) {
            setProgress(update_status::kDownloading, total, got, downloadProgressMessage(total, got));
        });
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
