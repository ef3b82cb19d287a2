// Named credential sets (application id, API key, API secret) in
// configs.json, in the order they were added. Names are unique, compared
// exactly. The file holds the secrets as the user typed them, so the store
// keeps it readable by its owner only.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "models/library_records.hpp"
#include "models/request_model.hpp"
#include "storage/manager.hpp"

namespace torvane {

inline constexpr const char* kConfigsKey = "configs";
inline constexpr const char* kConfigNotFound = "配置不存在";

// "配置名称 'NAME' 已存在".
std::string configNameExistsMessage(const std::string& name);

class ConfigService {
public:
    explicit ConfigService(Manager& store) : store_(store) {}
    ConfigService(const ConfigService&) = delete;
    ConfigService& operator=(const ConfigService&) = delete;

    // The stored sets; an empty list (never null) when nothing is stored.
    Result<std::vector<ConfigItem>> LoadConfigs() const;

    // Appends a new set under a name no other set has (case-sensitive).
    Status SaveConfig(const std::string& name, const SystemConfig& config);

    // Removes the first set with this id; kConfigNotFound when there is none.
    Status DeleteConfig(const std::string& id);

private:
    Manager& store_;
    // Held from load to save, so two saves at once cannot both pass the name
    // check or drop each other's set.
    std::mutex mu_;
};

}  // namespace torvane
