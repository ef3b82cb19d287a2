// The coding agent: its warm-up at start, whose state the page reads.
#pragma once

#include <map>
#include <shared_mutex>
#include <string>
#include <thread>

#include "app/feature.hpp"
#include "app/shell_slot.hpp"

namespace torvane {

class AgentFeature : public Feature {
public:
    explicit AgentFeature(const ShellSlot& shell);
    ~AgentFeature() override;

    void bind(bridge::MethodTable& table) override;
    void start() override;

    // Exactly two entries, "status" and "message" (the error text of a
    // failed warm-up, otherwise empty).
    std::map<std::string, std::string> GetAgentWarmupStatus() const;

    void setWarmupState(std::string status, std::string error);

private:
    void preWarmAgent();

    const ShellSlot& shell_;
    std::string warmupStatus_ = "idle";
    std::string warmupErr_;
    mutable std::shared_mutex warmupMu_;
    std::thread warmup_;
};

}  // namespace torvane
