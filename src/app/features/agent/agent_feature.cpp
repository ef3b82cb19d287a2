#include "app/features/agent/agent_feature.hpp"

#include <mutex>

#include "bridge/event_names.hpp"
#include "core/log.hpp"

namespace torvane {

AgentFeature::AgentFeature(const ShellSlot& shell, agent::ProcessManager::Hooks hooks)
    : shell_(shell), processManager_(std::move(hooks)) {}

AgentFeature::~AgentFeature() {
    if (warmup_.joinable()) warmup_.join();
}

void AgentFeature::bind(bridge::MethodTable& t) {
    t.add("GetAgentWarmupStatus", [this] { return GetAgentWarmupStatus(); });
    t.add("GetAgentProcessStatus", [this] { return GetAgentProcessStatus(); });
    t.add("GetAgentRuntimeVersion", [this] { return GetAgentRuntimeVersion(); });
}

void AgentFeature::start() {
    warmup_ = std::thread([this] { preWarmAgent(); });
}

void AgentFeature::stop() {
    // A warm-up still starting the child holds the manager's lock until the
    // start is done; the stop then finds the child and ends it.
    if (warmup_.joinable()) warmup_.join();
    (void)processManager_.Stop();
}

void AgentFeature::preWarmAgent() {
    Shell* shell = shell_.get();
    setWarmupState("warming", "");
    if (shell) shell->emitEvent(events::kAgentWarmupStatus, R"({"status":"warming"})");
    if (auto st = processManager_.EnsureRunning(shell); !st) {
        const std::string text = st.error().text();
        logf("[PreWarm] agent 预热失败: %s", text.c_str());
        setWarmupState("error", text);
        if (shell) {
            std::map<std::string, std::string> payload{{"status", "error"}, {"message", text}};
            shell->emit(events::kAgentWarmupStatus, payload);
        }
        return;
    }
    logf("[PreWarm] agent 预热完成");
    setWarmupState("ready", "");
    if (shell) shell->emitEvent(events::kAgentWarmupStatus, R"({"status":"ready"})");
}

std::map<std::string, std::string> AgentFeature::GetAgentWarmupStatus() const {
    std::shared_lock lock(warmupMu_);
    return {{"status", warmupStatus_}, {"message", warmupErr_}};
}

std::string AgentFeature::GetAgentRuntimeVersion() {
    std::string version = processManager_.GetNodeVersion();
    return version.empty() ? "N/A" : version;
}

void AgentFeature::setWarmupState(std::string status, std::string error) {
    std::unique_lock lock(warmupMu_);
    warmupStatus_ = std::move(status);
    // The last error stays readable after a later state change.
    if (!error.empty()) warmupErr_ = std::move(error);
}

}  // namespace torvane
