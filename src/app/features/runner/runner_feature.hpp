// Runs of saved requests from the page: a folder or one request of the
// collections tree, checked against its expectations, under the active
// environment or the one the run names. Each finished request and the end
// of a run reach the page as "run:progress" and "run:finished"; the last
// runs are kept in runs.json and can be read back and exported as JUnit.
// The command line runs through the same RunnerService.
#pragma once

#include <string>

#include "app/feature.hpp"
#include "bridge/event_hub.hpp"
#include "models/run_checks.hpp"
#include "services/environments/environment_service.hpp"
#include "services/library/collection_service.hpp"
#include "services/runner/runner_service.hpp"

namespace torvane {

class RunnerFeature : public Feature {
public:
    RunnerFeature(bridge::EventHub& events, Manager& store, CollectionService& collections,
                  EnvironmentService& environments, DialOptions dial = {});

    void bind(bridge::MethodTable& table) override;
    // Stops every run under way and waits for its connections to end.
    void stop() override;

    Result<std::string> RunRequests(const std::string& folderOrRequestId, const RunOptions& options);
    Result<std::string> ExportRunJUnit(const std::string& runId);

    RunnerService& service() { return runner_; }

private:
    bridge::EventHub& events_;
    CollectionService& collections_;
    EnvironmentService& environments_;
    RunnerService runner_;
};

}  // namespace torvane
