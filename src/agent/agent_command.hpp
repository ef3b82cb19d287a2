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
};

inline auto describe(AgentCommand*) {
    return json::record<AgentCommand>("AgentCommand", json::field("type", &AgentCommand::type),
                                      json::field("sessionId", &AgentCommand::sessionId, json::omitEmpty),
                                      json::field("input", &AgentCommand::input, json::omitEmpty),
                                      json::field("workingDirectory", &AgentCommand::workingDirectory, json::omitEmpty),
                                      json::field("agentSessionId", &AgentCommand::agentSessionId, json::omitEmpty));
}

}  // namespace torvane::agent
