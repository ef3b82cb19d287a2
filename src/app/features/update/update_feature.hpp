// Self-update: the check at start, whose finding is announced to the page
// and handed out once, and the page's own check, download and install.
#pragma once

#include <atomic>
#include <optional>
#include <shared_mutex>
#include <thread>

#include "app/feature.hpp"
#include "bridge/event_hub.hpp"
#include "update/update_info.hpp"
#include "update/update_service.hpp"

namespace torvane {

class UpdateFeature : public Feature {
public:
    explicit UpdateFeature(bridge::EventHub& events, UpdateServiceOptions options = defaultUpdateServiceOptions());
    ~UpdateFeature() override;

    void bind(bridge::MethodTable& table) override;
    // Starts the start-up check in the background.
    void start() override;
    // Ends the start-up check (and any check or download still running)
    // without waiting for its time limit, and waits for a download to have
    // removed its file before the process ends.
    void stop() override;

    // A check with a deadline 15 seconds away.
    Result<UpdateInfo> CheckForUpdates();
    // A download and installation with no deadline; one at a time.
    Status DownloadAndInstallUpdate();
    // Ends the download under way, if any.
    void CancelUpdateDownload();
    UpdateProgress GetUpdateProgress() const;

    // The update found by the start-up check, handed out once: later calls
    // give none until another check stores one. This covers a page that
    // subscribed to the announcement only after it was emitted.
    std::optional<UpdateInfo> GetPendingUpdateInfo();

    void setPendingUpdate(UpdateInfo info);

    // The check run once at start: a newer release is logged, kept as the
    // pending update and announced as "app:update.available"; a failure is
    // logged and left in the progress record.
    void checkUpdateOnStart();

private:
    bridge::EventHub& events_;
    UpdateService updateService_;
    std::atomic<bool> stopping_{false};
    std::optional<UpdateInfo> pendingUpdateInfo_;
    std::shared_mutex pendingUpdateMu_;
    std::thread check_;
};

}  // namespace torvane
