/*
 * Runs one saved request or a whole folder of them, reports progress and the end of each run to
 * the page, and exports a run as JUnit XML. A run loads the collections tree and plans its target,
 * then chooses the run environment by the id in the options before the runner starts it. The
 * assertion editor's save is passed to the collection service from here as well.
 */
#include "app/features/runner/runner_feature.hpp"

#include "bridge/event_names.hpp"
#include "core/log.hpp"
#include "services/runner/run_environment.hpp"
#include "services/runner/run_report.hpp"

namespace torvane {

RunnerFeature::RunnerFeature(bridge::EventHub& events, Manager& store, CollectionService& collections,
                             EnvironmentService& environments, DialOptions dial)
    : events_(events), collections_(collections), environments_(environments), runner_(&store, std::move(dial)) {}

void RunnerFeature::bind(bridge::MethodTable& t) {
    t.add("RunRequests", [this](std::string folderOrRequestId, bridge::Omittable<RunOptions> options) {
        // An omitted options object arrives as the Omittable's default RunOptions.
        return RunRequests(folderOrRequestId, options.value);
    });
    t.add("StopRun", [this](std::string runId) { return runner_.stop(runId); });
    t.add("ListRuns", [this] { return runner_.list(); });
    t.add("GetRun", [this](std::string runId) { return runner_.get(runId); });
    t.add("ExportRunJUnit", [this](std::string runId) { return ExportRunJUnit(runId); });
    // The "断言" tab saves what it edits into the saved request it belongs to.
    t.add("SaveRequestChecks", [this](std::string requestId, RequestChecks checks) {
        return collections_.UpdateRequestChecks(requestId, checks);
    });
}

void RunnerFeature::stop() { runner_.stopAll(); }

Result<std::string> RunnerFeature::RunRequests(const std::string& folderOrRequestId, const RunOptions& options) {
    auto tree = collections_.LoadCollections();
    if (!tree) return tree.error();
    // planRun finds the id in the tree; an unknown id fails here, before the environments are
    // read.
    auto target = planRun(*tree, folderOrRequestId);
    if (!target) return target.error();
    auto environments = environments_.ListEnvironments();
    if (!environments) return environments.error();
    auto environment = runEnvironmentById(*environments, options.environment);
    if (!environment) return environment.error();

    RunRequest request;
    request.target = std::move(target).value();
    request.scope = std::move(environment->scope);
    request.environment = environment->id;
    request.environmentName = environment->name;
    // parallelOf and timeLimitOf turn the page's options into the runner's settings.
    request.parallel = parallelOf(options);
    request.timeLimit = timeLimitOf(options);
    // The count and name are copied now because `request` is moved into start below and cannot be
    // read after.
    const std::size_t count = request.target.items.size();
    const std::string name = request.target.name;

    RunListener listener;
    listener.progress = [this](const RunProgress& progress) { events_.emitEvent(events::kRunProgress, json::toJson(progress)); };
    listener.finished = [this](const RunRecord& run) {
        logf("[Runner] %s (%s) %s: %s", run.id.c_str(), run.name.c_str(), run.state.c_str(),
             summaryLine(run.summary).c_str());
        events_.emitEvent(events::kRunFinished, json::toJson(RunFinished{run.id, run.summary, run.state}));
    };
    auto id = runner_.start(std::move(request), std::move(listener));
    // Only a successful start is logged; a failed one returns its error silently.
    if (id) logf("[Runner] %s started: %s, %zu requests", id->c_str(), name.c_str(), count);
    return id;
}

Result<std::string> RunnerFeature::ExportRunJUnit(const std::string& runId) {
    auto run = runner_.get(runId);
    if (!run) return run.error();
    // An unknown run id returns the runner's error; otherwise the whole record is turned into XML.
    return junitXml(*run);
}

}  // namespace torvane
