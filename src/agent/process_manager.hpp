// Supervises the one agent child process: finds the Node runtime and the
// bridge script, starts them with a prepared environment, writes commands as
// JSON lines, reads the child's event lines (handing two kinds to the
// application's callbacks for storage first) and forwards every event to the
// page as "agent:" + its type, copies the child's error output into the log,
// and notices when the child exits. It never restarts the child by itself.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_command.hpp"
#include "agent/launcher.hpp"
#include "bridge/event_hub.hpp"
#include "core/child_process.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace torvane::agent {

inline constexpr const char* kStatusRunning = "running";
inline constexpr const char* kStatusStopped = "stopped";
inline constexpr const char* kStatusRecovering = "recovering";

// The longest event line the child may write, line end included; a longer
// one is skipped (and logged) and reading goes on.
inline constexpr std::size_t kMaxEventLine = 1 << 20;
// Error output lines are cut to this length: they go to app.log, and a
// child printing huge lines in a loop must not flood it.
inline constexpr std::size_t kMaxErrorLine = 4096;

class ProcessManager {
public:
    struct Hooks {
        // Makes sure a runtime is on disk; its error is logged and the start
        // goes on (an older runtime, or the development script, may serve).
        std::function<Status()> installRuntime;
        std::function<std::optional<Launcher>()> findLauncher;
        // How long Stop waits for a clean exit before it kills.
        std::chrono::milliseconds stopGrace = std::chrono::seconds(3);
    };

    // Hooks for the running program: the carried runtime and the launcher
    // places of this process.
    static Hooks hooksForThisProcess(const std::string& appVersion);

    explicit ProcessManager(Hooks hooks);
    // Kills a child still running and waits for every task of the manager.
    ~ProcessManager();
    ProcessManager(const ProcessManager&) = delete;
    ProcessManager& operator=(const ProcessManager&) = delete;

    // Set once by the application before the first start.
    std::function<void(const std::string& sessionId, const std::string& agentSessionId)> OnSessionResumed;
    std::function<void(const std::string& sessionId, const std::string& eventType, const json::Object& event)>
        OnPersistMessage;
    std::function<std::map<std::string, std::string>()> LoadClaudeEnv;
    // A turn ended ("run.completed" or "run.failed"), and the child ended:
    // no turn of it runs any more. Called on the manager's tasks, before
    // the page hears of it.
    std::function<void(const std::string& sessionId)> OnTurnEnded;
    // A question for the user was asked or settled, or a turn reported its
    // usage ("permission.requested", "permission.resolved", "run.usage").
    std::function<void(const std::string& sessionId, const std::string& eventType, const json::Object& event)>
        OnSessionEvent;
    std::function<void()> OnExited;

    Status Start(bridge::EventHub* ctx);
    Status EnsureRunning(bridge::EventHub* ctx);
    // Asks the child to shut down and kills it when it has not exited
    // within the grace period. Always succeeds.
    Status Stop();
    Status SendCommand(const AgentCommand& command);

    bool IsRunning();
    std::string GetStatus();
    std::string GetNodeVersion();

private:
    struct Signal {
        std::mutex mu;
        std::condition_variable cv;
        bool fired = false;
        void fire();
        // True when fired within `limit` (forever when negative).
        bool wait(std::chrono::milliseconds limit);
    };

    void readEvents(int fd, bridge::EventHub* ctx);
    void copyErrors(int fd);
    void watchExit(std::shared_ptr<ChildProcess> child, std::shared_ptr<Signal> done, bridge::EventHub* ctx);
    void handleCrash(bridge::EventHub* ctx);
    void setStatus(const char* status);

    Hooks hooks_;

    std::mutex mu_;
    std::shared_ptr<ChildProcess> child_;
    bridge::EventHub* ctx_ = nullptr;
    bool running_ = false;
    std::shared_ptr<Signal> done_;
    std::string nodeVersion_;
    std::string status_ = kStatusStopped;

    // Guards the child's standard input: lines from concurrent callers go
    // out whole, and the exit watcher never closes the pipe under a write.
    std::mutex writeMu_;
    int stdinFd_ = -1;

    std::mutex threadsMu_;
    std::vector<std::thread> threads_;
};

}  // namespace torvane::agent
