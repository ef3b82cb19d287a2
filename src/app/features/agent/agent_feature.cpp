#include "app/features/agent/agent_feature.hpp"

#include <mutex>

#include "agent/working_directory.hpp"
#include "bridge/event_names.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"

namespace torvane {

namespace {

std::string textField(const json::Object& event, const char* key) {
    const json::Value* v = event.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

agent::AgentMessage newMessage(const std::string& sessionId, const char* role, std::string content) {
    agent::AgentMessage m;
    m.id = clockId();
    m.sessionId = sessionId;
    m.role = role;
    m.content = std::move(content);
    m.timestamp = nowRfc3339Nano();
    return m;
}

}  // namespace

AgentFeature::AgentFeature(bridge::EventHub& events, Manager& store, const agent::SettingsService& settings,
                           agent::ProcessManager::Hooks hooks)
    : sessionService_(store, settings), processManager_(std::move(hooks)) {
    events_.attach(events);
    processManager_.LoadClaudeEnv = [&settings] { return settings.LoadClaudeEnvValues(); };
    processManager_.OnSessionResumed = [this](const std::string& sessionId, const std::string& agentSessionId) {
        if (auto st = sessionService_.UpdateAgentSessionId(sessionId, agentSessionId); !st) {
            logf("[App] 持久化 agentSessionId 失败: sessionId=%s, err=%s", sessionId.c_str(),
                 st.error().text().c_str());
        }
    };
    processManager_.OnPersistMessage = [this](const std::string& sessionId, const std::string& type,
                                              const json::Object& event) { persistMessage(sessionId, type, event); };
    // A finished turn reads back "idle"; a "running" left by a turn that can
    // no longer finish (the agent ended) reads back "interrupted".
    processManager_.OnTurnEnded = [this](const std::string& sessionId) {
        sessionService_.turnEnded(sessionId);
        (void)sessionService_.UpdateSessionStatus(sessionId, agent::kStatusIdle);
    };
    processManager_.OnExited = [this] { sessionService_.allTurnsEnded(); };
}

void AgentFeature::persistMessage(const std::string& sessionId, const std::string& type, const json::Object& event) {
    if (type == "tool.finished") {
        auto message = newMessage(sessionId, "tool", "");
        message.toolCalls = std::vector<agent::ToolCallSummary>{
            {textField(event, "toolName"), textField(event, "input"), textField(event, "output"), "finished"}};
        if (auto st = sessionService_.SaveMessage(message); !st) {
            logf("[App] 持久化 tool 消息失败: %s", st.error().text().c_str());
        }
    } else if (type == "message.completed") {
        std::string data = textField(event, "data");
        if (data.empty()) return;
        if (auto st = sessionService_.SaveMessage(newMessage(sessionId, "assistant", data)); !st) {
            logf("[App] 持久化 assistant 消息失败: %s", st.error().text().c_str());
        }
    }
}

AgentFeature::~AgentFeature() {
    if (warmup_.joinable()) warmup_.join();
}

void AgentFeature::bind(bridge::MethodTable& t) {
    t.add("CreateAgentSession", [this](agent::CreateSessionPayload payload) { return CreateAgentSession(payload); });
    t.add("ListAgentSessions", [this] { return sessionService_.ListSessions(); });
    t.add("LoadAgentMessages", [this](std::string sessionId) { return sessionService_.LoadMessages(sessionId); });
    t.add("UpdateAgentSessionTitle", [this](std::string sessionId, std::string title) {
        return sessionService_.UpdateSessionTitle(sessionId, title);
    });
    t.add("UpdateAgentSessionWorkingDirectory", [this](std::string sessionId, std::string dir) {
        return sessionService_.UpdateSessionWorkingDirectory(sessionId, dir);
    });
    t.add("DeleteAgentSession", [this](std::string sessionId) { return DeleteAgentSession(sessionId); });
    t.add("SendAgentMessage",
          [this](std::string sessionId, std::string content) { return SendAgentMessage(sessionId, content); });
    t.add("CancelAgentRun", [this](std::string sessionId) { return CancelAgentRun(sessionId); });
    t.add("GetAgentWarmupStatus", [this] { return GetAgentWarmupStatus(); });
    t.add("GetAgentProcessStatus", [this] { return GetAgentProcessStatus(); });
    t.add("GetAgentRuntimeVersion", [this] { return GetAgentRuntimeVersion(); });
}

void AgentFeature::start() {
    warmup_ = std::thread([this] { preWarmAgent(); });
}

void AgentFeature::stop() {
    if (warmup_.joinable()) warmup_.join();
    {
        // Waits for a start under way (a page call's), which the stop below
        // then ends.
        std::unique_lock lock(lifecycleMu_);
        stopped_ = true;
    }
    (void)processManager_.Stop();
    events_.detach();
}

Status AgentFeature::ensureAgentRunning() {
    std::shared_lock lock(lifecycleMu_);
    if (stopped_) return Error("the application is shutting down");
    return processManager_.EnsureRunning(&events_);
}

void AgentFeature::preWarmAgent() {
    setWarmupState("warming", "");
    events_.emitEvent(events::kAgentWarmupStatus, R"({"status":"warming"})");
    if (auto st = ensureAgentRunning(); !st) {
        const std::string text = st.error().text();
        logf("[PreWarm] agent 预热失败: %s", text.c_str());
        setWarmupState("error", text);
        std::map<std::string, std::string> payload{{"status", "error"}, {"message", text}};
        events_.emit(events::kAgentWarmupStatus, payload);
        return;
    }
    logf("[PreWarm] agent 预热完成");
    setWarmupState("ready", "");
    events_.emitEvent(events::kAgentWarmupStatus, R"({"status":"ready"})");
}

Result<agent::AgentSession> AgentFeature::CreateAgentSession(const agent::CreateSessionPayload& payload) {
    logf("[CreateAgentSession] 创建会话, payload={WorkingDirectory:%s}", payload.workingDirectory.c_str());
    auto session = sessionService_.CreateSession(payload);
    if (!session) {
        logf("[CreateAgentSession] 创建失败: %s", session.error().text().c_str());
        return session.error();
    }
    logf("[CreateAgentSession] 会话已创建: id=%s, workDir=%s", session->id.c_str(), session->workingDirectory.c_str());
    // The session exists whatever happens to the agent: it registers the
    // session later, on its first message.
    if (auto st = ensureAgentRunning(); !st) {
        logf("[CreateAgentSession] 启动 agent 进程失败: %s", st.error().text().c_str());
    } else if (auto sent = processManager_.SendCommand(
                   agent::AgentCommand{"create_session", session->id, "", session->workingDirectory});
               !sent) {
        logf("[CreateAgentSession] 发送 create_session 指令失败: %s", sent.error().text().c_str());
    } else {
        logf("[CreateAgentSession] create_session 指令已发送");
    }
    return session;
}

Status AgentFeature::SendAgentMessage(const std::string& sessionId, const std::string& content) {
    logf("[SendAgentMessage] sessionId=%s, input=%s", sessionId.c_str(), content.c_str());
    if (auto st = sessionService_.SaveMessage(newMessage(sessionId, "user", content)); !st) {
        logf("[SendAgentMessage] 保存消息失败: %s", st.error().text().c_str());
        return st;
    }
    auto session = sessionService_.GetSession(sessionId);
    if (!session) {
        logf("[SendAgentMessage] 获取会话失败: %s", session.error().text().c_str());
        return session.error();
    }
    logf("[SendAgentMessage] 会话工作目录: %s", session->workingDirectory.c_str());
    // A session stored before directories were checked, or whose directory
    // has gone since, fails here rather than inside the agent.
    if (auto st = agent::checkWorkingDirectory(session->workingDirectory); !st) {
        logf("[SendAgentMessage] 工作目录不可用: %s", st.error().text().c_str());
        return st;
    }
    if (auto st = ensureAgentRunning(); !st) {
        logf("[SendAgentMessage] 启动 agent 进程失败: %s", st.error().text().c_str());
        return Error("启动 agent 进程失败", st.error());
    }
    logf("[SendAgentMessage] agent 进程运行中: %s", processManager_.IsRunning() ? "true" : "false");
    sessionService_.turnStarted(sessionId);
    (void)sessionService_.UpdateSessionStatus(sessionId, agent::kSessionRunning);
    agent::AgentCommand command{"send", sessionId, content, session->workingDirectory, session->agentSessionId};
    if (auto st = processManager_.SendCommand(command); !st) {
        sessionService_.turnEnded(sessionId);
        logf("[SendAgentMessage] 发送指令失败: %s", st.error().text().c_str());
        return st;
    }
    logf("[SendAgentMessage] 指令已发送");
    return {};
}

Status AgentFeature::CancelAgentRun(const std::string& sessionId) {
    if (!processManager_.IsRunning()) return {};
    (void)sessionService_.UpdateSessionStatus(sessionId, agent::kStatusInterrupted);
    return processManager_.SendCommand(agent::AgentCommand{"cancel", sessionId});
}

Status AgentFeature::DeleteAgentSession(const std::string& sessionId) {
    if (auto st = sessionService_.DeleteSession(sessionId); !st) return st;
    if (processManager_.IsRunning()) {
        (void)processManager_.SendCommand(agent::AgentCommand{"delete_session", sessionId});
    }
    return {};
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
