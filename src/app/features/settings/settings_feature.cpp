#include "app/features/settings/settings_feature.hpp"

namespace torvane {

SettingsFeature::SettingsFeature(Manager& store, agent::SettingsService::Probes probes)
    : settingsService_(store, std::move(probes)) {}

void SettingsFeature::bind(bridge::MethodTable& t) {
    t.add("LoadAppSettings", [this] { return settingsService_.LoadAppSettings(); });
    t.add("SaveGeneralSettings",
          [this](agent::GeneralSettings general) { return settingsService_.SaveGeneralSettings(general); });
    // Both run a fresh detection: the user may have just edited a file.
    t.add("LoadClaudeEnvStatus", [this] { return settingsService_.LoadClaudeEnvStatus(); });
    t.add("RefreshClaudeEnvStatus", [this] { return settingsService_.RefreshClaudeEnvStatus(); });
}

}  // namespace torvane
