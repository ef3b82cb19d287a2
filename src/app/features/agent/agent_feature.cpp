#include "app/features/agent/agent_feature.hpp"

#include <mutex>

namespace torvane {

AgentFeature::AgentFeature(const ShellSlot& shell) : shell_(shell) {}

AgentFeature::~AgentFeature() {
    if (warmup_.joinable()) warmup_.join();
}

void AgentFeature::bind(bridge::MethodTable& t) {
    t.add("GetAgentWarmupStatus", [this] { return GetAgentWarmupStatus(); });
}

void AgentFeature::start() {
    warmup_ = std::thread([this] { preWarmAgent(); });
}

void AgentFeature::preWarmAgent() {
    // Filled in with the agent runtime: unpack or update it, then start the
    // child. Until then the warm-up stays "idle".
}

std::map<std::string, std::string> AgentFeature::GetAgentWarmupStatus() const {
    std::shared_lock lock(warmupMu_);
    return {{"status", warmupStatus_}, {"message", warmupErr_}};
}

void AgentFeature::setWarmupState(std::string status, std::string error) {
    std::unique_lock lock(warmupMu_);
    warmupStatus_ = std::move(status);
    warmupErr_ = std::move(error);
}

}  // namespace torvane
