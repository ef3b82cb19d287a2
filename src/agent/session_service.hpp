// The durable record of the agent chats: the session list (through the
// document store, key "agent/sessions") and one message file per session
// (agent/messages/<id>.json). Nothing is cached: every operation reads its
// files again, so what the page shows after any restart comes from disk.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent/session_records.hpp"
#include "agent/settings_service.hpp"
#include "core/result.hpp"
#include "storage/manager.hpp"

namespace torvane::agent {

// A random version-4 UUID in its 36-character lower-case form.
std::string newSessionId();

// Whether `id` has the session-id form (8-4-4-4-12 lower-case hexadecimal):
// the only ids a message file name is ever built from.
bool isSessionIdForm(std::string_view id);

// The sessions of a list file's text. Trailing content after the first
// array is dropped, and `repaired` says so, so the caller can rewrite the
// file with the list alone.
Result<std::vector<AgentSession>> parseSessionsData(std::string_view text, bool& repaired);

class AgentSessionService {
public:
    // Creates the agent and agent/messages directories (mode 0755).
    AgentSessionService(Manager& store, const SettingsService& settings);

    // The payload's directory, else the default one of the settings, else
    // the home directory; refused unless checkWorkingDirectory accepts it.
    Result<AgentSession> CreateSession(const CreateSessionPayload& payload);
    Result<std::vector<AgentSession>> ListSessions();
    Result<AgentSession> GetSession(const std::string& id);
    // Refused, with nothing stored, unless checkWorkingDirectory accepts
    // `dir`. Sessions stored with a directory since gone still load.
    Status UpdateSessionWorkingDirectory(const std::string& id, const std::string& dir);
    Status UpdateSessionTitle(const std::string& id, const std::string& title);
    Status UpdateSessionStatus(const std::string& id, const std::string& status);
    Status UpdateAgentSessionId(const std::string& id, const std::string& agentSessionId);
    // One of kPermissionModes; the default is stored as no mode at all.
    Status UpdateSessionPermissionMode(const std::string& id, const std::string& mode);
    // 0 for no limit.
    Status UpdateSessionBudget(const std::string& id, double maxBudgetUsd);
    // Adds one turn's figures to the session's totals.
    Status AddSessionUsage(const std::string& id, const SessionUsage& turn);
    Status DeleteSession(const std::string& id);
    Status SaveMessage(const AgentMessage& message);
    Result<std::vector<AgentMessage>> LoadMessages(const std::string& id) const;

    // Turns running in this process. A stored "running" status is only true
    // while its turn runs here; any other reads back as "interrupted" (the
    // program or the agent ended mid-turn).
    void turnStarted(const std::string& id);
    void turnEnded(const std::string& id);
    void allTurnsEnded();

private:
    Result<std::vector<AgentSession>> listSessionsLocked();
    Status saveSessionsLocked(const std::vector<AgentSession>& sessions);
    template <class Change>
    Status updateSession(const std::string& id, Change change);
    std::string messagePath(const std::string& id) const;

    Manager& store_;
    const SettingsService& settings_;
    std::string messagesDir_;
    std::mutex mu_;

    std::mutex turnsMu_;
    std::set<std::string> runningTurns_;
};

inline constexpr const char* kSessionNotFound = "会话不存在: ";

}  // namespace torvane::agent
