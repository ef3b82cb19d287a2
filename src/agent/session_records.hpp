// The stored agent chats: sessions and their messages, as the page sees
// them and as they are kept in the data directory.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"

namespace torvane::agent {

inline constexpr const char* kStatusIdle = "idle";
inline constexpr const char* kSessionRunning = "running";
inline constexpr const char* kStatusInterrupted = "interrupted";

struct AgentSession {
    std::string id;
    std::string title;
    std::string provider;
    std::string workingDirectory;
    std::string status;
    std::string agentSessionId;
    std::string createdAt;  // RFC 3339 with nanoseconds and the local offset
    std::string updatedAt;
};

inline auto describe(AgentSession*) {
    return json::record<AgentSession>(
        "AgentSession", json::field("id", &AgentSession::id), json::field("title", &AgentSession::title),
        json::field("provider", &AgentSession::provider),
        json::field("workingDirectory", &AgentSession::workingDirectory), json::field("status", &AgentSession::status),
        json::field("agentSessionId", &AgentSession::agentSessionId, json::omitEmpty),
        json::field("createdAt", &AgentSession::createdAt), json::field("updatedAt", &AgentSession::updatedAt));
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

struct CreateSessionPayload {
    std::string workingDirectory;
};

inline auto describe(CreateSessionPayload*) {
    return json::record<CreateSessionPayload>(
        "CreateSessionPayload",
        json::field("workingDirectory", &CreateSessionPayload::workingDirectory, json::omitEmpty));
}

}  // namespace torvane::agent
