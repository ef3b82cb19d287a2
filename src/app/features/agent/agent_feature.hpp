// The coding agent: the one child process that runs it (warmed up in the
// background when the window shows, stopped when the window closes), the
// stored chats, and the wiring that stores the assistant's and tools'
// messages as the agent reports them, before the page hears of them.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>

#include "agent/pending_permissions.hpp"
#include "agent/process_manager.hpp"
#include "agent/session_service.hpp"
#include "agent/settings_service.hpp"
#include "app/feature.hpp"
#include "bridge/event_hub.hpp"

namespace torvane {

// What a message to a session whose budget is spent fails with.
inline constexpr const char* kBudgetReached = "已达到本会话预算";

class AgentFeature : public Feature {
public:
    AgentFeature(bridge::EventHub& events, Manager& store, const agent::SettingsService& settings,
                 agent::ProcessManager::Hooks hooks);
    ~AgentFeature() override;

    void bind(bridge::MethodTable& table) override;
    // The warm-up waits for the page: starting Node and loading the agent's
    // code would otherwise take one of the cores while the page loads.
    void startAfterPageLoad() override;
    // Waits for the warm-up, stops the child, and from then on starts it no
    // more: a page call that would start it fails instead.
    void stop() override;

    // Exactly two entries, "status" and "message" (the error text of a
    // failed warm-up, otherwise empty).
    std::map<std::string, std::string> GetAgentWarmupStatus() const;
    std::string GetAgentProcessStatus() { return processManager_.GetStatus(); }
    // The Node version the child reported, or "N/A" before it has.
    std::string GetAgentRuntimeVersion();

    Result<agent::AgentSession> CreateAgentSession(const agent::CreateSessionPayload& payload);
    Status DeleteAgentSession(const std::string& sessionId);
    Status SendAgentMessage(const std::string& sessionId, const std::string& content);
    Status CancelAgentRun(const std::string& sessionId);
    // Takes effect at once: a running turn asks, or stops asking, from its
    // next tool on.
    Status SetAgentSessionPermissionMode(const std::string& sessionId, const std::string& mode);
    // The most the session may spend in USD, 0 for no limit.
    Status SetAgentSessionBudget(const std::string& sessionId, double maxBudgetUsd);
    // decision: "allow", "allow_session" or "deny" (with `message`, the
    // reason the model reads, possibly empty).
    Status AnswerAgentPermission(const std::string& sessionId, const std::string& requestId,
                                 const std::string& decision, const std::string& message);
    std::vector<agent::PendingPermission> GetAgentPendingPermissions(const std::string& sessionId) {
        return pendingPermissions_.list(sessionId);
    }

    agent::ProcessManager& processManager() { return processManager_; }
    agent::AgentSessionService& sessions() { return sessionService_; }
    // Runs the warm-up on the calling thread (startAfterPageLoad() runs it
    // on its own, at background priority).
    void preWarmAgent();

private:
    void setWarmupState(std::string status, std::string error);
    void persistMessage(const std::string& sessionId, const std::string& type, const json::Object& event);
    void followSessionEvent(const std::string& sessionId, const std::string& type, const json::Object& event);
    // The child has gone: its questions end denied, and the page is told.
    void denyPendingPermissions();
    // Starts the child unless it runs already, or fails once stopped.
    Status ensureAgentRunning();

    // The feature's events, on their way to the application's hub. The
    // child's readers may still hand on a line or two after the child has
    // gone; the stop detaches this hub, so none of that goes out.
    bridge::EventHub events_;
    agent::AgentSessionService sessionService_;
    agent::ProcessManager processManager_;
    agent::PendingPermissions pendingPermissions_;
    std::string warmupStatus_ = "idle";
    std::string warmupErr_;
    mutable std::shared_mutex warmupMu_;
    std::thread warmup_;
    // Held shared while the child is being started, exclusively by stop():
    // a start under way finishes before the stop, and none begins after it.
    std::shared_mutex lifecycleMu_;
    bool stopped_ = false;
};

}  // namespace torvane
