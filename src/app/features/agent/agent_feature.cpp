/*
 * Connects the page's agent methods to a session store and one agent process manager, and turns
 * what that process reports into stored state. The constructor wires the process manager's
 * callbacks: resumed agent session ids are persisted, "tool.finished" and "message.completed"
 * events become saved messages, permission requests are tracked in `pendingPermissions_`, usage is
 * added to the session, and a turn's end marks the session idle. When the process exits, every
 * running turn is ended and each pending question is reported to the page as denied. After the
 * page loads, a warm-up thread starts the agent and reports its state. `stop` joins that thread,
 * then blocks any further start under `lifecycleMu_` before stopping the process and detaching
 * from the hub.
 */
#include "app/features/agent/agent_feature.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <mutex>

#include "agent/working_directory.hpp"
#include "bridge/event_names.hpp"
#include "core/background_priority.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"

namespace torvane {

namespace {

// Missing and non-string values both give an empty string, so callers cannot tell an absent field
// from an empty one.
std::string textField(const json::Object& event, const char* key) {
    const json::Value* v = event.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// Always returns a count of zero or more: negative integers give 0, unsigned values are capped at
// INT64_MAX, and finite positive doubles are truncated, so 12.7 gives 12. Anything else, such as a
// string, gives 0.
std::int64_t tokenCount(const json::Object& event, const char* key) {
    const json::Value* v = event.if_contains(key);
    if (!v) return 0;
    if (v->is_int64()) return std::max<std::int64_t>(0, v->get_int64());
    if (v->is_uint64()) return static_cast<std::int64_t>(std::min<std::uint64_t>(v->get_uint64(), INT64_MAX));
    if (v->is_double() && std::isfinite(v->get_double()) && v->get_double() > 0) {
        // 9.0e18 is below INT64_MAX (about 9.22e18), so the cast never leaves the range of the
        // type.
        return static_cast<std::int64_t>(std::min(v->get_double(), 9.0e18));
    }
    return 0;
}

// A JSON number has exactly one of these three types, so at most one assignment applies. Zero,
// negative, NaN and infinite values all give 0; an integer 3 gives 3.0.
double amount(const json::Object& event, const char* key) {
    const json::Value* v = event.if_contains(key);
    double d = 0;
    if (v && v->is_double()) d = v->get_double();
    if (v && v->is_int64()) d = static_cast<double>(v->get_int64());
    if (v && v->is_uint64()) d = static_cast<double>(v->get_uint64());
    return std::isfinite(d) && d > 0 ? d : 0;
}

// How a question ended, as the page hears it from the agent.
struct PermissionResolved {
    std::string type = "permission.resolved";
    std::string sessionId;
    std::string requestId;
    std::string decision;
};

// Names the four fields for the json layer, which the emit in `denyPendingPermissions` uses to
// turn the struct into an object.
[[maybe_unused]] auto describe(PermissionResolved*) {
    return json::record<PermissionResolved>("PermissionResolved", json::field("type", &PermissionResolved::type),
                                            json::field("sessionId", &PermissionResolved::sessionId),
                                            json::field("requestId", &PermissionResolved::requestId),
                                            json::field("decision", &PermissionResolved::decision));
}

// The only answers `AnswerAgentPermission` accepts; any other string is refused before a pending
// request is taken.
constexpr std::array<std::string_view, 3> kDecisions = {"allow", "allow_session", "deny"};

// Fills the id from `clockId()` and the timestamp from the current time in RFC 3339 form; all
// other fields keep their defaults.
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

// The callbacks capture `this`, so they must not run after this object is gone. `settings` is
// captured by reference; in App the settings feature is added earlier and is therefore destroyed
// later.
AgentFeature::AgentFeature(bridge::EventHub& events, Manager& store, const agent::SettingsService& settings,
                           agent::ProcessManager::Hooks hooks)
    : sessionService_(store, settings), processManager_(std::move(hooks)) {
    events_.attach(events);
    processManager_.LoadClaudeEnv = [&settings] { return settings.LoadClaudeEnvValues(); };
    processManager_.OnSessionResumed = [this](const std::string& sessionId, const std::string& agentSessionId) {
        // A failed write is only logged; the resume itself is not undone.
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
        // The status write's result is ignored; a failed write leaves whatever status was stored
        // before.
        sessionService_.turnEnded(sessionId);
        (void)sessionService_.UpdateSessionStatus(sessionId, agent::kStatusIdle);
    };
    processManager_.OnSessionEvent = [this](const std::string& sessionId, const std::string& type,
                                            const json::Object& event) { followSessionEvent(sessionId, type, event); };
    // Clears every running turn at once and answers each waiting question with "deny" to the page.
    processManager_.OnExited = [this] {
        sessionService_.allTurnsEnded();
        denyPendingPermissions();
    };
}

// Only these three event types change state; every other type is ignored here.
void AgentFeature::followSessionEvent(const std::string& sessionId, const std::string& type,
                                      const json::Object& event) {
    if (type == "permission.requested") {
        agent::PendingPermission request;
        // A request that fails to parse, or parses without a requestId, is dropped, because later
        // lookups match on that id. When parsing succeeded, the empty id is what the log reports.
        if (auto st = json::fromValue(json::Value(event), request); !st || request.requestId.empty()) {
            logf("[App] 无法识别的权限请求: %s", st ? "requestId 为空" : st.error().text().c_str());
            return;
        }
        // The routing argument decides the session, overriding any session id the event carried.
        request.sessionId = sessionId;
        pendingPermissions_.add(std::move(request));
    } else if (type == "permission.resolved") {
        (void)pendingPermissions_.take(sessionId, textField(event, "requestId"));
    } else if (type == "run.usage") {
        // Field order is input, output, cache-read, cache-creation, then cost; a missing field
        // counts as 0.
        agent::SessionUsage turn{tokenCount(event, "inputTokens"), tokenCount(event, "outputTokens"),
                                 tokenCount(event, "cacheReadTokens"), tokenCount(event, "cacheCreationTokens"),
                                 amount(event, "costUsd")};
        if (auto st = sessionService_.AddSessionUsage(sessionId, turn); !st) {
            logf("[App] 持久化用量失败: sessionId=%s, err=%s", sessionId.c_str(), st.error().text().c_str());
        }
    }
}

// `takeAll` empties the list, so a second exit finds nothing left to deny.
void AgentFeature::denyPendingPermissions() {
    for (const auto& request : pendingPermissions_.takeAll()) {
        events_.emit(events::agentEvent("permission.resolved"),
                    PermissionResolved{"permission.resolved", request.sessionId, request.requestId, "deny"});
    }
}

// Only completed tool calls and completed assistant replies are stored; failures are logged and
// never returned.
void AgentFeature::persistMessage(const std::string& sessionId, const std::string& type, const json::Object& event) {
    if (type == "tool.finished") {
        // A tool message has empty content; its one tool-call summary carries the name, input,
        // output and "finished".
        auto message = newMessage(sessionId, "tool", "");
        message.toolCalls = std::vector<agent::ToolCallSummary>{
            {textField(event, "toolName"), textField(event, "input"), textField(event, "output"), "finished"}};
        if (auto st = sessionService_.SaveMessage(message); !st) {
            logf("[App] 持久化 tool 消息失败: %s", st.error().text().c_str());
        }
    } else if (type == "message.completed") {
        std::string data = textField(event, "data");
        // An assistant reply with no text is not saved.
        if (data.empty()) return;
        if (auto st = sessionService_.SaveMessage(newMessage(sessionId, "assistant", data)); !st) {
            logf("[App] 持久化 assistant 消息失败: %s", st.error().text().c_str());
        }
    }
}

// Covers a feature that was never stopped, so the warm-up thread is not left running when the
// object is destroyed.
AgentFeature::~AgentFeature() {
    if (warmup_.joinable()) warmup_.join();
}

// Each page method forwards to the session service or to the matching member below, by name.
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
    t.add("SetAgentSessionPermissionMode",
          [this](std::string sessionId, std::string mode) { return SetAgentSessionPermissionMode(sessionId, mode); });
    t.add("SetAgentSessionBudget", [this](std::string sessionId, double maxBudgetUsd) {
        return SetAgentSessionBudget(sessionId, maxBudgetUsd);
    });
    t.add("AnswerAgentPermission",
          [this](std::string sessionId, std::string requestId, std::string decision, std::string message) {
              return AnswerAgentPermission(sessionId, requestId, decision, message);
          });
    t.add("GetAgentPendingPermissions",
          [this](std::string sessionId) { return GetAgentPendingPermissions(sessionId); });
    t.add("GetAgentWarmupStatus", [this] { return GetAgentWarmupStatus(); });
    t.add("GetAgentProcessStatus", [this] { return GetAgentProcessStatus(); });
    t.add("GetAgentRuntimeVersion", [this] { return GetAgentRuntimeVersion(); });
}

void AgentFeature::startAfterPageLoad() {
    // The thread runs `preWarmAgent` and is joined in `stop` or in the destructor.
    warmup_ = std::thread([this] {
        // The child started from here inherits the lower priority too: it is
        // a helper that must not slow the window down.
        enterBackgroundPriority();
        preWarmAgent();
    });
}

void AgentFeature::stop() {
    // Joined first, so a warm-up start has finished before `stopped_` is set and the process is
    // stopped.
    if (warmup_.joinable()) warmup_.join();
    {
        // Waits for a start under way (a page call's), which the stop below
        // then ends.
        std::unique_lock lock(lifecycleMu_);
        stopped_ = true;
    }
    (void)processManager_.Stop();
    // Detached last, so events emitted while the process stops still reach the page.
    events_.detach();
}

Status AgentFeature::ensureAgentRunning() {
    // The shared lock is held across the whole start, so `stop` waits for it; once `stopped_` is
    // set, no new start can begin.
    std::shared_lock lock(lifecycleMu_);
    if (stopped_) return Error("the application is shutting down");
    return processManager_.EnsureRunning(&events_);
}

// The state goes from "warming" to either "ready" or "error". Each change is both stored for
// `GetAgentWarmupStatus` and emitted; the error event also carries the message.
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
    // Creation failures are returned to the page; agent failures below are only logged.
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
    // The user's message is saved before any check, so it is kept even when the send fails later.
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
    // The SDK limits what one turn spends; the session's budget is what
    // its turns have left of it.
    double budgetLeft = 0;
    // A budget of 0 means no limit, and 0 is passed on. For example, a budget of 5 with 3.2
    // already spent sends 1.8; with 5 spent, the call fails with `kBudgetReached` before the agent
    // is started.
    if (session->maxBudgetUsd > 0) {
        budgetLeft = session->maxBudgetUsd - (session->usage ? session->usage->costUsd : 0);
        if (budgetLeft <= 0) {
            logf("[SendAgentMessage] 会话预算已用尽: %.4f USD", session->maxBudgetUsd);
            return Error(kBudgetReached);
        }
    }
    if (auto st = ensureAgentRunning(); !st) {
        logf("[SendAgentMessage] 启动 agent 进程失败: %s", st.error().text().c_str());
        return Error("启动 agent 进程失败", st.error());
    }
    logf("[SendAgentMessage] agent 进程运行中: %s", processManager_.IsRunning() ? "true" : "false");
    // The session is marked running before the command goes out.
    sessionService_.turnStarted(sessionId);
    (void)sessionService_.UpdateSessionStatus(sessionId, agent::kSessionRunning);
    agent::AgentCommand command{"send", sessionId, content, session->workingDirectory, session->agentSessionId};
    command.permissionMode = agent::permissionModeOf(*session);
    command.maxBudgetUsd = budgetLeft;
    if (auto st = processManager_.SendCommand(command); !st) {
        sessionService_.turnEnded(sessionId);
        logf("[SendAgentMessage] 发送指令失败: %s", st.error().text().c_str());
        return st;
    }
    logf("[SendAgentMessage] 指令已发送");
    return {};
}

Status AgentFeature::CancelAgentRun(const std::string& sessionId) {
    // With no process there is nothing to cancel, so the call succeeds without touching the stored
    // status.
    if (!processManager_.IsRunning()) return {};
    (void)sessionService_.UpdateSessionStatus(sessionId, agent::kStatusInterrupted);
    return processManager_.SendCommand(agent::AgentCommand{"cancel", sessionId});
}

Status AgentFeature::SetAgentSessionPermissionMode(const std::string& sessionId, const std::string& mode) {
    // The mode is checked before it is stored. If sending it fails, that is only logged and the
    // stored mode stands.
    if (!agent::isPermissionMode(mode)) return Error("unknown permission mode: " + mode);
    if (auto st = sessionService_.UpdateSessionPermissionMode(sessionId, mode); !st) return st;
    logf("[SetAgentSessionPermissionMode] sessionId=%s, mode=%s", sessionId.c_str(), mode.c_str());
    // The agent learns the mode with every message; a turn running now
    // learns it here.
    if (processManager_.IsRunning()) {
        agent::AgentCommand command{"set_permission_mode", sessionId};
        command.permissionMode = mode;
        if (auto st = processManager_.SendCommand(command); !st) {
            logf("[SetAgentSessionPermissionMode] 发送指令失败: %s", st.error().text().c_str());
        }
    }
    return {};
}

Status AgentFeature::SetAgentSessionBudget(const std::string& sessionId, double maxBudgetUsd) {
    // NaN, infinite and negative budgets are refused. 0 is accepted, and `SendAgentMessage` reads
    // it as no limit.
    if (!std::isfinite(maxBudgetUsd) || maxBudgetUsd < 0) {
        return Error("invalid budget: " + json::toJson(maxBudgetUsd));
    }
    return sessionService_.UpdateSessionBudget(sessionId, maxBudgetUsd);
}

Status AgentFeature::AnswerAgentPermission(const std::string& sessionId, const std::string& requestId,
                                           const std::string& decision, const std::string& message) {
    if (std::find(kDecisions.begin(), kDecisions.end(), decision) == kDecisions.end()) {
        return Error("unknown permission decision: " + decision);
    }
    // Taken before the answer goes out: a second answer, however close
    // behind, finds nothing.
    auto request = pendingPermissions_.take(sessionId, requestId);
    if (!request) return Error(agent::kUnknownPermissionRequest + requestId);
    logf("[AnswerAgentPermission] sessionId=%s, requestId=%s, tool=%s, decision=%s", sessionId.c_str(),
         requestId.c_str(), request->toolName.c_str(), decision.c_str());
    agent::AgentCommand command{"answer_permission", sessionId};
    command.requestId = requestId;
    command.decision = decision;
    // Only a denial carries the user's message to the agent.
    if (decision == "deny") command.message = message;
    if (auto st = processManager_.SendCommand(command); !st) {
        logf("[AnswerAgentPermission] 发送指令失败: %s", st.error().text().c_str());
        return st;
    }
    return {};
}

Status AgentFeature::DeleteAgentSession(const std::string& sessionId) {
    // The store is changed first. The agent is told only if it is running, and the result of
    // telling it is ignored.
    if (auto st = sessionService_.DeleteSession(sessionId); !st) return st;
    if (processManager_.IsRunning()) {
        (void)processManager_.SendCommand(agent::AgentCommand{"delete_session", sessionId});
    }
    return {};
}

std::map<std::string, std::string> AgentFeature::GetAgentWarmupStatus() const {
    // The shared lock lets readers run together while `setWarmupState` takes it exclusively.
    std::shared_lock lock(warmupMu_);
    return {{"status", warmupStatus_}, {"message", warmupErr_}};
}

std::string AgentFeature::GetAgentRuntimeVersion() {
    std::string version = processManager_.GetNodeVersion();
    // An empty version is shown as "N/A".
    return version.empty() ? "N/A" : version;
}

void AgentFeature::setWarmupState(std::string status, std::string error) {
    std::unique_lock lock(warmupMu_);
    warmupStatus_ = std::move(status);
    // The last error stays readable after a later state change.
    if (!error.empty()) warmupErr_ = std::move(error);
}

}  // namespace torvane
