// The load engine: one request sent by many virtual users at once, each a
// coroutine on one of a few io_contexts (one per core, each run by one
// thread), never a thread per connection. Every iteration of a virtual user
// resolves the request afresh (new dynamic values, a new date and signature
// for each dial), dials unless it keeps its connection open, sends the frame
// and reads until the end condition, the server's close or the time limit,
// then counts how the request ended and how long its steps took.
//
// What the threads count stays with each thread until sample() takes it in,
// once a second: no lock is shared between threads per request.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "services/environments/resolver.hpp"
#include "services/load/load_records.hpp"
#include "services/runner/run_plan.hpp"
#include "services/websocket/transport.hpp"

namespace torvane {

struct LoadPlan {
    // The request as written (URL in request.path, its config and
    // credentials) with its end condition and expectations.
    RunItem item;
    VariableScope scope;
    int connections = 1;
    // The connection starts are spread evenly over this span.
    std::chrono::microseconds rampUp{0};
    // With a duration no iteration starts once it has passed since the
    // start; without one every virtual user runs `iterations` of them.
    std::optional<std::chrono::microseconds> duration;
    std::int64_t iterations = 1;
    std::chrono::milliseconds pause{0};
    bool reuseConnection = false;
    std::chrono::milliseconds timeLimit{kDefaultRequestTimeoutMs};
    DialOptions dial;
    // The number of io_contexts and threads; 0: one per core.
    unsigned threads = 0;
};

class LoadEngine {
public:
    explicit LoadEngine(LoadPlan plan);
    // Stops the run if it is under way and waits for its threads.
    ~LoadEngine();
    LoadEngine(const LoadEngine&) = delete;
    LoadEngine& operator=(const LoadEngine&) = delete;

    // Starts the threads and the virtual users; the run's clock starts here.
    void start();
    // Ends every connection at once and starts no more iterations; the
    // requests cut short count as stopped, in no outcome.
    void stop();
    bool stopRequested() const;

    // Waits until every virtual user is done or `until` comes; true when done.
    bool waitUntilDone(std::chrono::steady_clock::time_point until);
    // Ends the threads of a run that is done. sample() still works after it.
    void finish();

    // Takes in what the threads counted since the last sample: the progress
    // of that span (reply times and rate) with the run's counts so far. The
    // run id is left for the caller.
    LoadProgress sample();
    // The run's totals as of the last sample, marked with `state`.
    LoadSummary summary(std::string_view state) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Lets the process open as many sockets as its hard limit allows: a run of
// thousands of connections needs more than the usual soft limit of 1024.
void raiseOpenFileLimit();

}  // namespace torvane
