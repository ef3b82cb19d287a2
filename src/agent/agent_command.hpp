// A command line written to the agent child: one JSON object per line.
#pragma once

#include <string>

#include "core/json_record.hpp"

namespace torvane::agent {

struct AgentCommand {
    std::string type;
    std::string sessionId;
    std::string input;
    std::string workingDirectory;
    std::string agentSessionId;
    // "send" and "set_permission_mode": the session's permission mode.
    std::string permissionMode;
    // "send": what the turn may spend in USD; 0 for no limit.
    double maxBudgetUsd = 0;
    // "answer_permission": the request, "allow", "allow_session" or "deny",
    // and the reason of a denial.
    std::string requestId;
    std::string decision;
    std::string message;
};

inline auto describe(AgentCommand*) {
    return json::record<AgentCommand>("AgentCommand", json::field("type", &AgentCommand::type),
                                      json::field("sessionId", &AgentCommand::sessionId, json::omitEmpty),
                                      json::field("input", &AgentCommand::input, json::omitEmpty),
                                      json::field("workingDirectory", &AgentCommand::workingDirectory, json::omitEmpty),
                                      json::field("agentSessionId", &AgentCommand::agentSessionId, json::omitEmpty),
                                      json::field("permissionMode", &AgentCommand::permissionMode, json::omitEmpty),
                                      json::field("maxBudgetUsd", &AgentCommand::maxBudgetUsd, json::omitEmpty),
                                      json::field("requestId", &AgentCommand::requestId, json::omitEmpty),
                                      json::field("decision", &AgentCommand::decision, json::omitEmpty),
                                      json::field("message", &AgentCommand::message, json::omitEmpty));
}

}  // namespace torvane::agent
