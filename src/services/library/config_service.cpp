/*
 * Stores named credential sets as one list under kConfigsKey. The list is loaded and rewritten
 * whole on each change while mu_ is held.
 */
#include "services/library/config_service.hpp"

#include <algorithm>
#include <utility>

#include "core/clock.hpp"

namespace torvane {

std::string configNameExistsMessage(const std::string& name) { return "配置名称 '" + name + "' 已存在"; }

Result<std::vector<ConfigItem>> ConfigService::LoadConfigs() const {
    std::vector<ConfigItem> configs;
    if (auto st = store_.LoadJSON(kConfigsKey, configs); !st) return st.error();
    return configs;
}

Status ConfigService::SaveConfig(const std::string& name, const SystemConfig& config) {
    std::lock_guard lock(mu_);
    auto configs = LoadConfigs();
    if (!configs) return configs.error();
    // Names are compared exactly, so "Prod" and "prod" can both be stored.
    if (std::any_of(configs->begin(), configs->end(), [&](const ConfigItem& c) { return c.name == name; })) {
        return Error(configNameExistsMessage(name));
    }
    ConfigItem item;
    // The id comes from the clock and the timestamp from the current second. DeleteConfig finds
    // sets by this id, not by name.
    item.id = clockId();
    item.name = name;
    item.timestamp = nowSeconds();
    item.config = config;
    configs->push_back(std::move(item));
    return store_.SaveJSON(kConfigsKey, *configs);
}

Status ConfigService::DeleteConfig(const std::string& id) {
    std::lock_guard lock(mu_);
    auto configs = LoadConfigs();
    if (!configs) return configs.error();
    auto it = std::find_if(configs->begin(), configs->end(), [&](const ConfigItem& c) { return c.id == id; });
    if (it == configs->end()) return Error(kConfigNotFound);
    configs->erase(it);
    return store_.SaveJSON(kConfigsKey, *configs);
}

}  // namespace torvane
