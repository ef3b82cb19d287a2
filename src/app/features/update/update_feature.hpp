// Self-update: the check at start, whose finding the page fetches once.
#pragma once

#include <optional>
#include <shared_mutex>
#include <thread>

#include "app/feature.hpp"
#include "app/shell_slot.hpp"
#include "update/update_info.hpp"

namespace torvane {

class UpdateFeature : public Feature {
public:
    explicit UpdateFeature(const ShellSlot& shell);
    ~UpdateFeature() override;

    void bind(bridge::MethodTable& table) override;
    void start() override;

    // The update found by the start-up check, handed out once: later calls
    // give none until another check stores one. This covers a page that
    // subscribed to the announcement only after it was emitted.
    std::optional<UpdateInfo> GetPendingUpdateInfo();

    void setPendingUpdate(UpdateInfo info);

private:
    void checkUpdateOnStart();

    const ShellSlot& shell_;
    std::optional<UpdateInfo> pendingUpdateInfo_;
    std::shared_mutex pendingUpdateMu_;
    std::thread check_;
};

}  // namespace torvane
