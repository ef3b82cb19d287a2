/*
 * Runs the self-update feature: start launches one background thread for the start-up check, and
 * the page's methods call the UpdateService directly. Every check and download gets a CallContext
 * watching stopping_, so stop can cut them short by setting that flag. It then joins the start-up
 * thread and waits a bounded time for the service to go idle. A found update is stored under
 * pendingUpdateMu_ and emitted as an event. The destructor calls stop, so the thread is joined
 * even when stop was never called.
 */
#include "app/features/update/update_feature.hpp"

#include <chrono>
#include <mutex>
#include <utility>

#include "bridge/event_names.hpp"
#include "core/log.hpp"

namespace torvane {

namespace {

// Bounds every check, the start-up one included.
constexpr std::chrono::seconds kCheckDeadline{15};
// A cancelled transfer notices within about a second; the wait is bounded
// all the same, so a stuck disk cannot hold the exit for long.
constexpr std::chrono::seconds kDownloadEndWait{10};

}  // namespace

UpdateFeature::UpdateFeature(bridge::EventHub& events, UpdateServiceOptions options)
    : events_(events), updateService_(std::move(options)) {}

UpdateFeature::~UpdateFeature() { stop(); }

void UpdateFeature::bind(bridge::MethodTable& t) {
    t.add("CheckForUpdates", [this] { return CheckForUpdates(); });
    t.add("DownloadAndInstallUpdate", [this] { return DownloadAndInstallUpdate(); });
    t.add("CancelUpdateDownload", [this] { CancelUpdateDownload(); });
    t.add("GetUpdateProgress", [this] { return GetUpdateProgress(); });
    t.add("GetPendingUpdateInfo", [this] { return GetPendingUpdateInfo(); });
}

void UpdateFeature::start() {
    check_ = std::thread([this] { checkUpdateOnStart(); });
}

void UpdateFeature::stop() {
    // Set before the join, so the start-up check, whose context watches this flag, ends early
    // instead of running out its 15 seconds.
    stopping_.store(true, std::memory_order_release);
    if (check_.joinable()) check_.join();
    // False when the download is still going after ten seconds; only a log line follows, and the
    // exit goes ahead.
    if (!updateService_.waitUntilIdle(kDownloadEndWait)) {
        logf("[AutoUpdate] 更新下载未能在退出前结束");
    }
}

Result<UpdateInfo> UpdateFeature::CheckForUpdates() {
    return updateService_.CheckForUpdates(CallContext::withTimeout(kCheckDeadline, &stopping_));
}

Status UpdateFeature::DownloadAndInstallUpdate() {
    // Watches the same stopping flag as the checks but has no deadline.
    return updateService_.DownloadAndInstall(CallContext::cancellable(&stopping_));
}

void UpdateFeature::CancelUpdateDownload() { updateService_.CancelDownload(); }

UpdateProgress UpdateFeature::GetUpdateProgress() const { return updateService_.GetProgress(); }

void UpdateFeature::checkUpdateOnStart() {
    auto info = CheckForUpdates();
    if (!info) {
        logf("[AutoUpdate] 检查更新失败: %s", info.error().text().c_str());
        return;
    }
    // A check that finds nothing newer stores nothing, so an earlier pending update is left in
    // place.
    if (!info->available) return;
    logf("[AutoUpdate] 发现新版本: %s", info->version.c_str());
    // Stored before the event is emitted, so a page that reacts by calling GetPendingUpdateInfo
    // finds it.
    setPendingUpdate(*info);
    events_.emit(events::kAppUpdateAvailable, *info);
}

std::optional<UpdateInfo> UpdateFeature::GetPendingUpdateInfo() {
    std::unique_lock lock(pendingUpdateMu_);
    // A moved-from optional still holds a (moved-from) value, so the reset is what makes a second
    // call return none.
    auto info = std::move(pendingUpdateInfo_);
    pendingUpdateInfo_.reset();
    return info;
}

void UpdateFeature::setPendingUpdate(UpdateInfo info) {
    std::unique_lock lock(pendingUpdateMu_);
    pendingUpdateInfo_ = std::move(info);
}

}  // namespace torvane
