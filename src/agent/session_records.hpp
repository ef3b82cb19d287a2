// The stored agent chats: sessions and their messages, as the page sees
// them and as they are kept in the data directory.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"

namespace torvane::agent {

inline constexpr const char* kStatusIdle = "idle";
inline constexpr const char* kSessionRunning = "running";
inline constexpr const char* kStatusInterrupted = "interrupted";

// The permission modes a session may run in. A session record leaves its
// mode out while it is the first, the program's default, so that files
// written before modes existed read and write back unchanged.
inline constexpr const char* kModeBypassPermissions = "bypassPermissions";
inline constexpr std::array<const char*, 4> kPermissionModes = {kModeBypassPermissions, "default", "acceptEdits",
                                                                "plan"};

// What a session's turns have used so far: the sums of each turn's figures.
struct SessionUsage {
    std::int64_t inputTokens = 0;
    std::int64_t outputTokens = 0;
    std::int64_t cacheReadTokens = 0;
    std::int64_t cacheCreationTokens = 0;
    double costUsd = 0;
};

inline auto describe(SessionUsage*) {
    return json::record<SessionUsage>("SessionUsage", json::field("inputTokens", &SessionUsage::inputTokens),
                                      json::field("outputTokens", &SessionUsage::outputTokens),
                                      json::field("cacheReadTokens", &SessionUsage::cacheReadTokens),
                                      json::field("cacheCreationTokens", &SessionUsage::cacheCreationTokens),
                                      json::field("costUsd", &SessionUsage::costUsd));
}

struct AgentSession {
    std::string id;
    std::string title;
    std::string provider;
    std::string workingDirectory;
    std::string status;
    std::string agentSessionId;
    std::string createdAt;  // RFC 3339 with nanoseconds and the local offset
    std::string updatedAt;
    // Empty for "bypassPermissions".
    std::string permissionMode;
    // The most the session may spend in USD; 0 for no limit.
    double maxBudgetUsd = 0;
    // Absent until a turn has reported its usage.
    std::optional<SessionUsage> usage;
};

inline auto describe(AgentSession*) {
    return json::record<AgentSession>(
        "AgentSession", json::field("id", &AgentSession::id), json::field("title", &AgentSession::title),
        json::field("provider", &AgentSession::provider),
        json::field("workingDirectory", &AgentSession::workingDirectory), json::field("status", &AgentSession::status),
        json::field("agentSessionId", &AgentSession::agentSessionId, json::omitEmpty),
        json::field("createdAt", &AgentSession::createdAt), json::field("updatedAt", &AgentSession::updatedAt),
        json::field("permissionMode", &AgentSession::permissionMode, json::omitEmpty),
        json::field("maxBudgetUsd", &AgentSession::maxBudgetUsd, json::omitEmpty),
        json::field("usage", &AgentSession::usage, json::omitEmpty));
}

inline bool isPermissionMode(std::string_view mode) {
    for (const char* known : kPermissionModes) {
        if (mode == known) return true;
    }
    return false;
}

// The mode a session runs in: its stored mode, or the default.
inline std::string permissionModeOf(const AgentSession& session) {
    return session.permissionMode.empty() ? kModeBypassPermissions : session.permissionMode;
}

struct ToolCallSummary {
    std::string toolName;
    std::string input;
    std::string output;
    std::string status;
};

inline auto describe(ToolCallSummary*) {
    return json::record<ToolCallSummary>("ToolCallSummary", json::field("toolName", &ToolCallSummary::toolName),
                                         json::field("input", &ToolCallSummary::input),
                                         json::field("output", &ToolCallSummary::output),
                                         json::field("status", &ToolCallSummary::status));
}

struct AgentMessage {
    std::string id;
    std::string sessionId;
    std::string role;  // "user", "assistant" or "tool"
    std::string content;
    std::optional<std::vector<ToolCallSummary>> toolCalls;
    std::string timestamp;
};

inline auto describe(AgentMessage*) {
    return json::record<AgentMessage>(
        "AgentMessage", json::field("id", &AgentMessage::id), json::field("sessionId", &AgentMessage::sessionId),
        json::field("role", &AgentMessage::role), json::field("content", &AgentMessage::content),
        json::field("toolCalls", &AgentMessage::toolCalls, json::omitEmpty),
        json::field("timestamp", &AgentMessage::timestamp));
}

// A question of the agent waiting for the user's answer: may it use this
// tool with this input? As the agent's "permission.requested" event has it.
struct PendingPermission {
    std::string sessionId;
    std::string requestId;
    std::string toolName;
    std::string toolUseId;
    std::string input;  // the tool's input as JSON text
    std::string title;
    std::string decisionReason;
    std::string blockedPath;
};

inline auto describe(PendingPermission*) {
    return json::record<PendingPermission>(
        "PendingPermission", json::field("sessionId", &PendingPermission::sessionId),
        json::field("requestId", &PendingPermission::requestId), json::field("toolName", &PendingPermission::toolName),
        json::field("toolUseId", &PendingPermission::toolUseId), json::field("input", &PendingPermission::input),
        json::field("title", &PendingPermission::title, json::omitEmpty),
        json::field("decisionReason", &PendingPermission::decisionReason, json::omitEmpty),
        json::field("blockedPath", &PendingPermission::blockedPath, json::omitEmpty));
}

struct CreateSessionPayload {
    std::string workingDirectory;
};

inline auto describe(CreateSessionPayload*) {
    return json::record<CreateSessionPayload>(
        "CreateSessionPayload",
        json::field("workingDirectory", &CreateSessionPayload::workingDirectory, json::omitEmpty));
}

}  // namespace torvane::agent
