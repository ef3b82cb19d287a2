// Every event the application emits to the page, by name. The page keeps the
// same list (frontend/src/bridge/eventNames.ts) and a test compares the two,
// so a renamed or new event cannot reach only one side.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace torvane::events {

inline constexpr std::string_view kWsMessage = "ws:message";
inline constexpr std::string_view kWsError = "ws:error";
inline constexpr std::string_view kAgentWarmupStatus = "agent:warmup.status";
inline constexpr std::string_view kAgentProcessCrashed = "agent:process.crashed";
inline constexpr std::string_view kAppUpdateAvailable = "app:update.available";
inline constexpr std::string_view kRunProgress = "run:progress";
inline constexpr std::string_view kRunFinished = "run:finished";
inline constexpr std::string_view kLoadProgress = "load:progress";
inline constexpr std::string_view kLoadFinished = "load:finished";

// The events above, as one list.
inline constexpr std::array<std::string_view, 9> kNamedEvents = {
    kWsMessage,   kWsError,     kAgentWarmupStatus, kAgentProcessCrashed, kAppUpdateAvailable,
    kRunProgress, kRunFinished, kLoadProgress,      kLoadFinished,
};

// The agent child's event lines are forwarded under this prefix followed by
// the line's type ("agent:message.delta").
inline constexpr std::string_view kAgentEventPrefix = "agent:";

// The types of the agent child's event lines.
inline constexpr std::array<std::string_view, 15> kAgentEventTypes = {
    "init.ready",      "session.created", "session.resumed",      "session.initialized", "message.delta",
    "tool.started",    "tool.finished",   "message.completed",    "run.completed",       "run.failed",
    "session.deleted", "error",           "permission.requested", "permission.resolved", "run.usage",
};

inline std::string agentEvent(std::string_view type) { return std::string(kAgentEventPrefix) + std::string(type); }

}  // namespace torvane::events
