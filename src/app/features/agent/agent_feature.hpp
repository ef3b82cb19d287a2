// The coding agent: the one child process that runs it, warmed up in the
// background when the window shows, and stopped when the window closes.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>

#include "agent/process_manager.hpp"
#include "app/feature.hpp"
#include "app/shell_slot.hpp"

namespace torvane {

class AgentFeature : public Feature {
public:
    AgentFeature(const ShellSlot& shell, agent::ProcessManager::Hooks hooks);
    ~AgentFeature() override;

    void bind(bridge::MethodTable& table) override;
    void start() override;
    void stop() override;

    // Exactly two entries, "status" and "message" (the error text of a
    // failed warm-up, otherwise empty).
    std::map<std::string, std::string> GetAgentWarmupStatus() const;
    std::string GetAgentProcessStatus() { return processManager_.GetStatus(); }
    // The Node version the child reported, or "N/A" before it has.
    std::string GetAgentRuntimeVersion();

    agent::ProcessManager& processManager() { return processManager_; }
    // Runs the warm-up on the calling thread (start() runs it on its own).
    void preWarmAgent();

private:
    void setWarmupState(std::string status, std::string error);

    const ShellSlot& shell_;
    agent::ProcessManager processManager_;
    std::string warmupStatus_ = "idle";
    std::string warmupErr_;
    mutable std::shared_mutex warmupMu_;
    std::thread warmup_;
};

}  // namespace torvane
