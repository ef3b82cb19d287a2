/*
 * Starts, stops and lists load runs for the page, and exports a run's setup as an Artillery
 * scenario. Both a start and an export first choose the run environment from the environment list
 * by the id in the options, and use its variable scope. A start also records that environment's id
 * and name, forwards each progress report and the end of the run to the event hub, and logs the
 * start and the end. stop ends every run through the service.
 */
#include "app/features/load/load_feature.hpp"

#include "bridge/event_names.hpp"
#include "core/log.hpp"
#include "services/load/artillery_export.hpp"
#include "services/runner/run_environment.hpp"

namespace torvane {

LoadFeature::LoadFeature(bridge::EventHub& events, Manager& store, EnvironmentService& environments, DialOptions dial)
    : events_(events), environments_(environments), load_(&store, std::move(dial)) {}

void LoadFeature::bind(bridge::MethodTable& t) {
    t.add("StartLoadRun", [this](std::string url, RequestConfig config, SystemConfig credentials, LoadOptions options) {
        return StartLoadRun(url, config, credentials, options);
    });
    t.add("StopLoadRun", [this](std::string runId) { return load_.stop(runId); });
    t.add("ListLoadRuns", [this] { return load_.list(); });
    t.add("GetLoadRun", [this](std::string runId) { return load_.get(runId); });
    t.add("ExportArtilleryScenario",
          [this](std::string url, RequestConfig config, SystemConfig credentials, LoadOptions options) {
              return ExportArtilleryScenario(url, config, credentials, options);
          });
}

void LoadFeature::stop() { load_.stopAll(); }

Result<std::string> LoadFeature::StartLoadRun(const std::string& url, const RequestConfig& config,
                                              const SystemConfig& credentials, const LoadOptions& options) {
    // The list is read again on each start, so edits made since the last run apply.
    auto environments = environments_.ListEnvironments();
    if (!environments) return environments.error();
    auto environment = runEnvironmentById(*environments, options.environment);
    // An unknown environment fails the start before the load service is called.
    if (!environment) return environment.error();

    LoadStart start;
    start.url = url;
    start.config = config;
    start.credentials = credentials;
    start.options = options;
    // Only the scope is moved out; the id and name read next are separate members and are still
    // intact.
    start.scope = std::move(environment->scope);
    start.environment = environment->id;
    start.environmentName = environment->name;

    LoadListener listener;
    // The listeners capture this and may be called after StartLoadRun has returned, so the feature
    // must outlive its runs, which stop() ends.
    listener.progress = [this](const LoadProgress& progress) {
        events_.emitEvent(events::kLoadProgress, json::toJson(progress));
    };
    listener.finished = [this](const LoadRunRecord& run) {
        const LoadSummary& s = run.summary;
        // Counters are cast to unsigned long long, and connections to long long, to match %llu and
        // %lld whatever their declared types.
        logf("[Load] %s %s: %s, %llu requests, %llu errors, %.1f requests/s, %llu stopped", run.id.c_str(),
             run.state.c_str(), run.host.c_str(), static_cast<unsigned long long>(s.requests),
             static_cast<unsigned long long>(s.errors), s.rps, static_cast<unsigned long long>(s.stoppedRequests));
        events_.emitEvent(events::kLoadFinished, json::toJson(LoadFinished{run.id, run.summary}));
    };
    listener.started = [](const LoadRunRecord& run) {
        logf("[Load] %s started: %s, %lld connections", run.id.c_str(), run.host.c_str(),
             static_cast<long long>(run.options.connections));
    };
    // Returns the service's run id, or its error.
    return load_.start(std::move(start), std::move(listener));
}

Result<std::map<std::string, std::string>> LoadFeature::ExportArtilleryScenario(const std::string& url,
                                                                                const RequestConfig& config,
                                                                                const SystemConfig& credentials,
                                                                                const LoadOptions& options) {
    auto environments = environments_.ListEnvironments();
    if (!environments) return environments.error();
    auto environment = runEnvironmentById(*environments, options.environment);
    if (!environment) return environment.error();
    // The environment is chosen as for a start, but nothing runs: the two files are only rendered.
    auto files = exportArtilleryScenario(url, config, credentials, options, environment->scope);
    if (!files) return files.error();
    // The keys are the file names the two constants hold, and the values are the files' contents.
    return std::map<std::string, std::string>{{kArtilleryScenarioFile, std::move(files->scenarioYml)},
                                              {kArtilleryProcessorFile, std::move(files->processorJs)}};
}

}  // namespace torvane
