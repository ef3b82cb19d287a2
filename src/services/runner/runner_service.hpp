// The one runner of saved requests, for the page and the command line: it
// runs a folder (or one request) one at a time or N at a time, each request
// on a signed connection of its own under the run's variables, checks the
// replies against the request's expectations, reports every finished
// request and the end of the run to a listener, and keeps the last runs in
// runs.json.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "services/environments/resolver.hpp"
#include "services/runner/run_plan.hpp"
#include "services/runner/run_records.hpp"
#include "services/websocket/transport.hpp"
#include "storage/manager.hpp"

namespace torvane {

inline constexpr const char* kRunNotFound = "运行不存在";

// How many replies of a failed request are kept for the workbench, and how
// many bytes of them at most.
inline constexpr std::size_t kKeptReplies = 200;
inline constexpr std::size_t kKeptReplyBytes = 1u << 20;

struct RunListener {
    // A request finished; called from the run's threads, one call at a time
    // and in the order of `done`.
    std::function<void(const RunProgress& progress)> progress;
    // The run is over and stored; called once, after the last progress.
    std::function<void(const RunRecord& run)> finished;
};

// What to run and how.
struct RunRequest {
    RunTarget target;
    VariableScope scope;
    std::string environment;      // its id, for the record
    std::string environmentName;  // its name, for the record
    int parallel = kDefaultParallel;
    std::chrono::milliseconds timeLimit{kDefaultRequestTimeoutMs};
};

// The parallel count and time limit a run uses for the options given:
// absent or below one gives one at a time and 30 s; at most kMostParallel.
int parallelOf(const RunOptions& options);
std::chrono::milliseconds timeLimitOf(const RunOptions& options);

class RunnerService {
public:
    // Runs are kept in `store` (runs.json), or only in memory when it is
    // null. `dial` gives every connection's dial settings.
    explicit RunnerService(Manager* store, DialOptions dial = {});
    // Stops every run and waits for it.
    ~RunnerService();
    RunnerService(const RunnerService&) = delete;
    RunnerService& operator=(const RunnerService&) = delete;

    // Starts a run in the background and returns its id.
    Result<std::string> start(RunRequest request, RunListener listener = {});

    // Stops a run: no request starts any more and those under way end now,
    // reported as stopped. A run already over is left as it is.
    Status stop(const std::string& runId);
    // Stops every run under way and waits until each is over and stored.
    void stopAll();

    // Waits until the run is over and returns it as stored.
    Result<RunRecord> wait(const std::string& runId);

    // The runs under way, then the kept ones, newest first, without results.
    Result<std::vector<RunListItem>> list() const;
    // One run with its results so far.
    Result<RunRecord> get(const std::string& runId) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The counts of a run's results; `total` is the number of its requests.
RunSummary summarize(const std::vector<RequestResult>& results, std::size_t total);

}  // namespace torvane
