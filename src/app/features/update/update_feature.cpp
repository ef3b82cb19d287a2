#include "app/features/update/update_feature.hpp"

#include <mutex>

namespace torvane {

UpdateFeature::UpdateFeature(const ShellSlot& shell) : shell_(shell) {}

UpdateFeature::~UpdateFeature() {
    if (check_.joinable()) check_.join();
}

void UpdateFeature::bind(bridge::MethodTable& t) {
    t.add("GetPendingUpdateInfo", [this] { return GetPendingUpdateInfo(); });
}

void UpdateFeature::start() {
    check_ = std::thread([this] { checkUpdateOnStart(); });
}

void UpdateFeature::checkUpdateOnStart() {
    // Filled in with the release client: a newer release becomes the pending
    // update and an "app:update.available" event.
}

std::optional<UpdateInfo> UpdateFeature::GetPendingUpdateInfo() {
    std::unique_lock lock(pendingUpdateMu_);
    auto info = std::move(pendingUpdateInfo_);
    pendingUpdateInfo_.reset();
    return info;
}

void UpdateFeature::setPendingUpdate(UpdateInfo info) {
    std::unique_lock lock(pendingUpdateMu_);
    pendingUpdateInfo_ = std::move(info);
}

}  // namespace torvane
