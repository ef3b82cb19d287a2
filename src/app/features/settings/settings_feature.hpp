// The agent's settings and the Claude environment as the settings screen
// sees them.
#pragma once

#include "agent/settings_service.hpp"
#include "app/feature.hpp"

namespace torvane {

class SettingsFeature : public Feature {
public:
    explicit SettingsFeature(Manager& store,
                             agent::SettingsService::Probes probes = agent::SettingsService::realProbes());

    void bind(bridge::MethodTable& table) override;

    agent::SettingsService& service() { return settingsService_; }

private:
    agent::SettingsService settingsService_;
};

}  // namespace torvane
