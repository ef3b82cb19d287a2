/*
 * Runs the agent child, writes commands to its stdin as JSON lines and reads its events from
 * stdout. Start spawns the child through the hooks and gives its pipe ends to three threads.
 * readEvents parses each event, calls the callbacks and forwards the event to the EventHub.
 * copyErrors logs stderr. watchExit waits for the exit, marks the child not running, closes stdin
 * and fires the Signal that Stop waits on. mu_ guards the run state, status, child and Node
 * version; writeMu_ guards the stdin descriptor; threadsMu_ guards the thread list, which the
 * destructor joins.
 */
#include "agent/process_manager.hpp"

#include <signal.h>
#include <unistd.h>

#include "agent/runtime_installer.hpp"
#include "bridge/event_names.hpp"
#include "core/files.hpp"
#include "core/json_record.hpp"
#include "core/line_reader.hpp"
#include "core/log.hpp"

namespace torvane::agent {

// fired never resets, so each run needs its own Signal; Start makes a new one.
void ProcessManager::Signal::fire() {
    std::lock_guard lock(mu);
    fired = true;
    cv.notify_all();
}

bool ProcessManager::Signal::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu);
    // A negative limit means wait without a limit. Stop uses this after killing the child.
    if (limit.count() < 0) {
        cv.wait(lock, [&] { return fired; });
        return true;
    }
    return cv.wait_for(lock, limit, [&] { return fired; });
}

ProcessManager::Hooks ProcessManager::hooksForThisProcess(const std::string& appVersion) {
    Hooks hooks;
    // appVersion is captured by value, so the hooks stay valid after the argument is gone.
    hooks.installRuntime = [appVersion] {
        return EnsureRuntimeExtracted(RuntimeLocations::forThisProcess(), appVersion);
    };
    hooks.findLauncher = [appVersion] { return findBinaryWithArgs(LauncherPlaces::forThisProcess(appVersion)); };
    return hooks;
}

ProcessManager::ProcessManager(Hooks hooks) : hooks_(std::move(hooks)) {
    // A write to a child that has just exited must fail with EPIPE, not end
    // the program.
    ::signal(SIGPIPE, SIG_IGN);
}

// Kills the child instead of sending shutdown, so that its wait returns and watchExit can be
// joined. kill is called outside mu_, which watchExit also takes.
ProcessManager::~ProcessManager() {
    std::shared_ptr<ChildProcess> child;
    {
        std::lock_guard lock(mu_);
        child = child_;
        ctx_ = nullptr;
    }
    if (child) child->kill();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(threadsMu_);
        threads.swap(threads_);
    }
    for (auto& t : threads) {
        if (t.joinable()) t.join();
    }
    std::lock_guard lock(writeMu_);
    closeFd(stdinFd_);
}

Status ProcessManager::Start(bridge::EventHub* ctx) {
    std::lock_guard lock(mu_);
    // A second Start while the child runs succeeds without doing anything.
    if (running_) return {};

    // A failed install is only logged: a launcher may still be found in one of the other places.
    if (hooks_.installRuntime) {
        if (auto st = hooks_.installRuntime(); !st) {
            logf("[ProcessManager] agent runtime 释放失败: %s", st.error().text().c_str());
        }
    }
    ctx_ = ctx;
    auto launcher = hooks_.findLauncher ? hooks_.findLauncher() : std::nullopt;
    if (!launcher) return Error("torvane-agent 二进制未找到");

    std::map<std::string, std::string> claude;
    if (LoadClaudeEnv) claude = LoadClaudeEnv();
    SpawnOptions options;
    options.executable = launcher->executable;
    options.args = launcher->args;
    options.workingDirectory = launcher->workingDirectory;
    options.environment = childEnvironment(currentEnvironment(), parentDirectory(launcher->executable), claude);
    // Its own process group, so a forced stop also ends what the agent
    // started (the SDK runs tools as children of its own).
    options.newProcessGroup = true;

    // Each later pipe failure closes every end made so far, so no descriptor leaks.
    auto in = makePipe();
    if (!in) return Error("创建 stdin pipe 失败", in.error());
    auto out = makePipe();
    if (!out) {
        closeFd(in->readEnd), closeFd(in->writeEnd);
        return Error("创建 stdout pipe 失败", out.error());
    }
    auto err = makePipe();
    if (!err) {
        closeFd(in->readEnd), closeFd(in->writeEnd), closeFd(out->readEnd), closeFd(out->writeEnd);
        return Error("创建 stderr pipe 失败", err.error());
    }
    options.stdinFd = in->readEnd;
    options.stdoutFd = out->writeEnd;
    options.stderrFd = err->writeEnd;
    auto spawned = ChildProcess::spawn(options);
    // The child holds its ends now (or never will); ours are the others.
    closeFd(in->readEnd), closeFd(out->writeEnd), closeFd(err->writeEnd);
    if (!spawned) {
        closeFd(in->writeEnd), closeFd(out->readEnd), closeFd(err->readEnd);
        return Error("启动 torvane-agent 失败", spawned.error());
    }
    std::shared_ptr<ChildProcess> child = std::move(*spawned);
    {
        std::lock_guard w(writeMu_);
        // A descriptor left over from an earlier run is closed before it is replaced.
        closeFd(stdinFd_);
        stdinFd_ = in->writeEnd;
    }
    child_ = child;
    running_ = true;
    status_ = kStatusRunning;
    // A fresh Signal, so that Stop waits for this run's exit and not for an earlier Signal that
    // has already fired.
    done_ = std::make_shared<Signal>();

    {
        std::lock_guard t(threadsMu_);
        // The threads capture the child and the Signal by value, so a later Start that replaces
        // child_ and done_ does not change what they watch. Threads from every run accumulate here
        // until the destructor joins them.
        threads_.emplace_back([this, fd = out->readEnd, ctx] { readEvents(fd, ctx); });
        threads_.emplace_back([this, fd = err->readEnd] { copyErrors(fd); });
        threads_.emplace_back([this, child, done = done_, ctx] { watchExit(child, done, ctx); });
    }
    logf("[ProcessManager] torvane-agent 已启动, PID=%d", static_cast<int>(child->pid()));
    return {};
}

Status ProcessManager::EnsureRunning(bridge::EventHub* ctx) {
    if (IsRunning()) return {};
    return Start(ctx);
}

void ProcessManager::readEvents(int fd, bridge::EventHub* ctx) {
    logf("[ProcessManager] readLoop 已启动");
    LineReader reader(fd, kMaxEventLine, LineReader::OverLong::Skip);
    for (;;) {
        auto line = reader.next();
        if (!line) {
            logf("[ProcessManager] stdout 读取错误: %s", line.error().text().c_str());
            break;
        }
        if (line->kind == LineReader::Line::End) break;
        if (line->kind == LineReader::Line::Skipped) {
            // One oversized line must not silence the agent: drop it and go on.
            logf("[ProcessManager] 跳过过长的 stdout 行: %zu 字节", line->fullLength);
            continue;
        }
        std::string_view raw = line->text;
        if (raw.empty()) continue;
        // Appended rather than formatted: event lines can be a megabyte long.
        logLine(std::string("[ProcessManager] <<< 收到事件: ").append(raw));
        auto parsed = json::parse(raw);
        const json::Object* event = parsed && parsed->is_object() ? &parsed->as_object() : nullptr;
        const json::Value* typeValue = event ? event->if_contains("type") : nullptr;
        if (!event || !typeValue || !typeValue->is_string()) {
            std::string why = !parsed ? parsed.error().text() : "not an object with a string type";
            logLine(std::string("[ProcessManager] stdout 解析失败: ").append(why).append(", raw: ").append(raw));
            continue;
        }
        const std::string type(typeValue->as_string());
        // Without a hub, events are parsed and logged but no callback runs and nothing is
        // forwarded, not even init.ready.
        if (!ctx || type.empty()) continue;

        auto text = [&](const char* key) -> std::optional<std::string> {
            const json::Value* v = event->if_contains(key);
            if (!v || !v->is_string()) return std::nullopt;
            return std::string(v->as_string());
        };
        // The callbacks run on this reader thread with no lock held.
        if (type == "init.ready") {
            if (auto version = text("nodeVersion")) {
                {
                    std::lock_guard lock(mu_);
                    nodeVersion_ = *version;
                }
                logf("[ProcessManager] Node 版本: %s", version->c_str());
            }
        } else if (type == "session.resumed") {
            auto sessionId = text("sessionId"), agentSessionId = text("agentSessionId");
            if (sessionId && agentSessionId && OnSessionResumed) OnSessionResumed(*sessionId, *agentSessionId);
        } else if (type == "message.completed" || type == "tool.finished") {
            auto sessionId = text("sessionId");
            // An empty sessionId is excluded here and for session events, but not for
            // session.resumed or the turn-ended events.
            if (sessionId && !sessionId->empty() && OnPersistMessage) OnPersistMessage(*sessionId, type, *event);
        } else if (type == "run.completed" || type == "run.failed") {
            if (auto sessionId = text("sessionId"); sessionId && OnTurnEnded) OnTurnEnded(*sessionId);
        } else if (type == "permission.requested" || type == "permission.resolved" || type == "run.usage") {
            auto sessionId = text("sessionId");
            if (sessionId && !sessionId->empty() && OnSessionEvent) OnSessionEvent(*sessionId, type, *event);
        }
        // Every event with a string type is forwarded, handled above or not. It is written back
        // out in canonical form rather than as the raw line.
        const std::string name = events::agentEvent(type);
        logf("[ProcessManager] 转发事件: %s", name.c_str());
        json::Writer w;
        json::writeCanonical(w, *parsed);
        ctx->emitEvent(name, w.take());
    }
    ::close(fd);
    logf("[ProcessManager] readLoop 已退出");
}

void ProcessManager::copyErrors(int fd) {
    LineReader reader(fd, kMaxErrorLine, LineReader::OverLong::Cut);
    for (;;) {
        auto line = reader.next();
        if (!line || line->kind == LineReader::Line::End) break;
        if (line->cut) {
            logf("[torvane-agent stderr] %.*s … (%zu 字节)", static_cast<int>(line->text.size()), line->text.data(),
                 line->fullLength);
        } else {
            logf("[torvane-agent stderr] %.*s", static_cast<int>(line->text.size()), line->text.data());
        }
    }
    ::close(fd);
}

void ProcessManager::watchExit(std::shared_ptr<ChildProcess> child, std::shared_ptr<Signal> done,
                               bridge::EventHub* ctx) {
    // Blocks until the child exits, however the exit was caused.
    ExitStatus exit = child->wait();
    {
        std::lock_guard lock(mu_);
        // Cleared before stdin is closed, so a SendCommand racing with the exit fails either at
        // the running check or at the descriptor check.
        running_ = false;
    }
    {
        std::lock_guard w(writeMu_);
        closeFd(stdinFd_);
    }
    // OnExited runs before the crash is reported and the status is set.
    if (OnExited) OnExited();
    if (!exit.clean) {
        logf("[ProcessManager] torvane-agent 异常退出: %s", exit.text.c_str());
        handleCrash(ctx);
    } else {
        setStatus(kStatusStopped);
        logf("[ProcessManager] torvane-agent 正常退出");
    }
    // Fired last, so that Stop returns only once the end is fully handled:
    // the status reads "stopped" and the page has been told of a crash.
    done->fire();
}

// The status passes through recovering to stopped, with the page told of the crash in between.
void ProcessManager::handleCrash(bridge::EventHub* ctx) {
    setStatus(kStatusRecovering);
    if (ctx) ctx->emitEvent(events::kAgentProcessCrashed, R"({"message":"Agent 进程异常退出"})");
    setStatus(kStatusStopped);
}

void ProcessManager::setStatus(const char* status) {
    std::lock_guard lock(mu_);
    status_ = status;
}

Status ProcessManager::Stop() {
    std::shared_ptr<Signal> done;
    std::shared_ptr<ChildProcess> child;
    {
        std::lock_guard lock(mu_);
        if (!running_) return {};
        done = done_;
        child = child_;
    }
    (void)SendCommand(AgentCommand{"shutdown"});
    if (done->wait(hooks_.stopGrace)) {
        logf("[ProcessManager] torvane-agent 已正常退出");
    } else {
        logf("[ProcessManager] torvane-agent 超时未退出，强制终止");
        child->kill();
        // After the kill, waits without a limit until watchExit has finished.
        done->wait(std::chrono::milliseconds(-1));
    }
    return {};
}

Status ProcessManager::SendCommand(const AgentCommand& command) {
    {
        std::lock_guard lock(mu_);
        if (!running_) return Error("agent 进程未运行");
    }
    // Serialised before writeMu_ is taken, so a long line does not hold up other writers.
    std::string line = json::toJson(command);
    logf("[ProcessManager] >>> 发送指令: %s", line.c_str());
    line.push_back('\n');
    std::lock_guard w(writeMu_);
    // Covers a child that exited between the running check above and this lock.
    if (stdinFd_ < 0) return Error("agent 进程未运行");
    if (auto st = writeAll(stdinFd_, line, "stdin"); !st) return Error("写入 stdin 失败", st.error());
    return {};
}

bool ProcessManager::IsRunning() {
    std::lock_guard lock(mu_);
    return running_;
}

std::string ProcessManager::GetStatus() {
    std::lock_guard lock(mu_);
    return status_;
}

std::string ProcessManager::GetNodeVersion() {
    std::lock_guard lock(mu_);
    return nodeVersion_;
}

}  // namespace torvane::agent
