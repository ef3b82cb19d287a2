// The load runs ("压测") of the program: it checks a run's options, resolves
// its request once on trial so that a run never starts just to fail every
// request, starts the engine, reports its progress once a second and its end
// to a listener, and keeps the last finished runs in loadruns.json.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "models/request_model.hpp"
#include "services/environments/resolver.hpp"
#include "services/load/load_options.hpp"
#include "services/load/load_records.hpp"
#include "services/websocket/transport.hpp"
#include "storage/manager.hpp"

namespace torvane {

// What to run: the request as written, which the engine resolves afresh for
// every request under `scope`.
struct LoadStart {
    std::string url;
    RequestConfig config;
    SystemConfig credentials;
    LoadOptions options;
    VariableScope scope;
    std::string environment;      // its id, for the record
    std::string environmentName;  // its name, for the record
};

struct LoadListener {
    // The run is checked and its engine about to start.
    std::function<void(const LoadRunRecord& run)> started;
    // Once a second while the run is under way, and once for the last part
    // of a second at its end; from the run's own thread, one at a time.
    std::function<void(const LoadProgress& progress)> progress;
    // The run is over and kept; called once, after the last progress.
    std::function<void(const LoadRunRecord& run)> finished;
};

class LoadService {
public:
    // Finished runs are kept in `store` (loadruns.json), read here, or only
    // in memory when it is null. `dial` gives every connection's limits.
    explicit LoadService(Manager* store, DialOptions dial = {});
    // Stops every run and waits for it.
    ~LoadService();
    LoadService(const LoadService&) = delete;
    LoadService& operator=(const LoadService&) = delete;

    // Checks and starts a run; returns its id.
    Result<std::string> start(LoadStart request, LoadListener listener = {});
    // Ends every connection of a run at once. A run already over is left as
    // it is; an unknown id fails with "压测不存在".
    Status stop(const std::string& runId);
    // Stops every run under way and waits until each is kept.
    void stopAll();
    // Waits until the run is over and returns it as kept.
    Result<LoadRunRecord> wait(const std::string& runId);

    // The runs under way, newest first, then the kept ones, newest first.
    std::vector<LoadRunListItem> list() const;
    // One run, with its summary and timeline so far while it runs.
    Result<LoadRunRecord> get(const std::string& runId) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace torvane
