#include "services/load/load_service.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "services/load/load_engine.hpp"
#include "services/runner/run_plan.hpp"
#include "services/websocket/dial_target.hpp"
#include "services/websocket/service.hpp"

namespace torvane {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTick = std::chrono::seconds(1);
// A day: longer than any request is worth waiting for, and far from where
// the deadline arithmetic could overflow.
constexpr double kLongestRequestMs = 86400000.0;

std::chrono::microseconds secondsToMicros(double seconds) {
    return std::chrono::microseconds(static_cast<std::int64_t>(std::llround(seconds * 1e6)));
}

std::chrono::milliseconds timeLimitOf(const LoadOptions& options) {
    if (!options.timeoutMs || !(*options.timeoutMs >= 1)) return std::chrono::milliseconds(kDefaultRequestTimeoutMs);
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(*options.timeoutMs, kLongestRequestMs)));
}

RunItem itemOf(const LoadStart& start) {
    RunItem item;
    item.name = start.options.name;
    item.request.path = start.url;
    item.request.config = start.config;
    item.request.systemConfig = start.credentials;
    item.request.expect = start.options.expect;
    item.request.end = start.options.end;
    return item;
}

LoadPlan planOf(const LoadStart& start, const DialOptions& dial) {
    const LoadOptions& o = start.options;
    LoadPlan plan;
    plan.item = itemOf(start);
    plan.scope = start.scope;
    plan.connections = static_cast<int>(o.connections);
    plan.rampUp = secondsToMicros(o.rampUpSeconds.value_or(0));
    if (o.durationSeconds) plan.duration = secondsToMicros(*o.durationSeconds);
    plan.iterations = o.iterations.value_or(1);
    plan.pause = std::chrono::milliseconds(std::llround(o.pauseMs.value_or(0)));
    plan.reuseConnection = o.reuseConnection;
    plan.timeLimit = timeLimitOf(o);
    plan.dial = dial;
    return plan;
}

LoadRunListItem listItemOf(const LoadRunRecord& r) {
    return LoadRunListItem{
        r.id, r.name, r.host, r.environmentName, r.startedAt, r.finishedAt, r.state, r.options.connections, r.summary};
}

}  // namespace

// ---- one run ----

struct ActiveLoadRun {
    explicit ActiveLoadRun(LoadPlan plan) : engine(std::move(plan)) {}

    LoadEngine engine;
    LoadListener listener;

    mutable std::mutex mu;  // guards what follows
    LoadRunRecord record;   // its summary filled in at every tick and at the end
    bool over = false;
    std::condition_variable overChanged;

    std::thread supervisor;
};

struct LoadService::Impl {
    Manager* store = nullptr;
    DialOptions dial;

    mutable std::mutex mu;  // guards what follows
    std::map<std::string, std::shared_ptr<ActiveLoadRun>> runs;
    std::vector<LoadRunRecord> kept;  // newest first
    // Supervisors of runs that are over, joined at the next chance.
    std::vector<std::thread> ended;

    std::mutex saveMu;  // one save at a time, in the order the runs ended

    void load() {
        if (!store) return;
        if (auto st = store->LoadJSON(kLoadRunsKey, kept); !st) {
            kept.clear();
            // The runs are worth less than the program: it starts with none,
            // and the file stays beside for whoever wants to look at it.
            const std::string path = store->pathForKey(kLoadRunsKey);
            const std::string aside = path + ".bad-" + clockId();
            std::error_code ec;
            std::filesystem::rename(path, aside, ec);
            logf("[Load] %s not read (%s); set aside as %s, starting without kept runs",
                 store->fileNameForKey(kLoadRunsKey).c_str(), st.error().text().c_str(),
                 ec ? "(could not be moved)" : std::filesystem::path(aside).filename().c_str());
        }
        if (kept.size() > kKeptLoadRuns) kept.resize(kKeptLoadRuns);
    }

    void save(const std::vector<LoadRunRecord>& runs) {
        if (!store) return;
        if (auto st = store->SaveJSON(kLoadRunsKey, runs); !st) {
            logf("[Load] loadruns.json not updated: %s", st.error().text().c_str());
        }
    }

    void reap() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mu);
            threads.swap(ended);
        }
        for (auto& t : threads) t.join();
    }

    void progressed(ActiveLoadRun& run, LoadProgress progress) {
        progress.runId = run.record.id;
        {
            std::lock_guard lock(run.mu);
            if (run.record.timeline.size() < kKeptTimelineSeconds) run.record.timeline.push_back(progress);
        }
        if (run.listener.progress) run.listener.progress(progress);
    }

    // The run's own thread: a tick a second until the engine is done, then
    // the last counts, the record kept and the listener told.
    void supervise(std::shared_ptr<ActiveLoadRun> run) {
        LoadEngine& engine = run->engine;
        auto next = Clock::now() + kTick;
        while (!engine.waitUntilDone(next)) {
            progressed(*run, engine.sample());
            next += kTick;
        }
        engine.finish();
        progressed(*run, engine.sample());

        LoadRunRecord finished;
        {
            std::lock_guard lock(run->mu);
            run->record.state = engine.stopRequested() ? kLoadStopped : kLoadFinished;
            run->record.summary = engine.summary(run->record.state);
            run->record.finishedAt = nowRfc3339Nano();
            finished = run->record;
        }
        {
            std::lock_guard saving(saveMu);
            std::vector<LoadRunRecord> snapshot;
            {
                std::lock_guard lock(mu);
                kept.insert(kept.begin(), finished);
                if (kept.size() > kKeptLoadRuns) kept.resize(kKeptLoadRuns);
                snapshot = kept;
            }
            save(snapshot);
        }
        if (run->listener.finished) run->listener.finished(finished);
        {
            std::lock_guard lock(run->mu);
            run->over = true;
        }
        run->overChanged.notify_all();
        // The run leaves the table only now, with its thread's handle put on
        // the list to join: whoever waits for the service's runs to end
        // finds either one or the other.
        std::lock_guard lock(mu);
        ended.push_back(std::move(run->supervisor));
        runs.erase(finished.id);
    }

    std::shared_ptr<ActiveLoadRun> find(const std::string& id) const {
        std::lock_guard lock(mu);
        auto it = runs.find(id);
        return it == runs.end() ? nullptr : it->second;
    }

    std::optional<LoadRunRecord> findKept(const std::string& id) const {
        std::lock_guard lock(mu);
        for (const auto& r : kept) {
            if (r.id == id) return r;
        }
        return std::nullopt;
    }

    static LoadRunRecord snapshotOf(const ActiveLoadRun& run) {
        std::lock_guard lock(run.mu);
        LoadRunRecord record = run.record;
        if (record.state == kLoadRunning) record.summary = run.engine.summary(kLoadRunning);
        return record;
    }
};

LoadService::LoadService(Manager* store, DialOptions dial) : impl_(std::make_unique<Impl>()) {
    impl_->store = store;
    impl_->dial = std::move(dial);
    impl_->load();
}

LoadService::~LoadService() { stopAll(); }

Result<std::string> LoadService::start(LoadStart request, LoadListener listener) {
    impl_->reap();
    if (auto st = validateLoadOptions(request.options); !st) return st.error();
    LoadPlan plan = planOf(request, impl_->dial);
    // One trial resolution: undefined references, an end condition that
    // cannot match or a URL that cannot be dialed fail here, not in every
    // request of the run.
    auto trial = prepareRequest(plan.item, Resolver(plan.scope), plan.timeLimit);
    if (!trial) return trial.error();
    auto target = dialTargetOf(trial->url);
    if (!target) return Error(kConnectFailed, target.error());

    auto run = std::make_shared<ActiveLoadRun>(std::move(plan));
    run->listener = std::move(listener);
    LoadRunRecord& record = run->record;
    record.id = "load_" + clockId();
    record.name = request.options.name;
    record.url = request.url;
    record.host = target->authority;
    record.environment = request.environment;
    record.environmentName = request.environmentName;
    record.startedAt = nowRfc3339Nano();
    record.state = kLoadRunning;
    record.options = std::move(request.options);
    record.summary.state = kLoadRunning;

    const std::string id = record.id;
    if (run->listener.started) run->listener.started(record);
    std::lock_guard lock(impl_->mu);
    impl_->runs[id] = run;
    run->engine.start();
    // Started under the lock, so that stopAll always finds the thread.
    run->supervisor = std::thread([impl = impl_.get(), run] { impl->supervise(run); });
    return id;
}

Status LoadService::stop(const std::string& runId) {
    if (auto run = impl_->find(runId)) {
        run->engine.stop();
        return okStatus();
    }
    if (impl_->findKept(runId)) return okStatus();
    return Error(kLoadRunNotFound);
}

void LoadService::stopAll() {
    std::vector<std::shared_ptr<ActiveLoadRun>> active;
    {
        std::lock_guard lock(impl_->mu);
        for (auto& [_, run] : impl_->runs) active.push_back(run);
    }
    for (auto& run : active) run->engine.stop();
    for (auto& run : active) {
        std::unique_lock lock(run->mu);
        run->overChanged.wait(lock, [&] { return run->over; });
    }
    // Each supervisor puts its handle on the list as its last step; wait
    // for the last of them to get there and be joined.
    for (;;) {
        impl_->reap();
        {
            std::lock_guard lock(impl_->mu);
            bool pending = false;
            for (auto& run : active) pending = pending || run->supervisor.joinable();
            if (!pending && impl_->ended.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

Result<LoadRunRecord> LoadService::wait(const std::string& runId) {
    if (auto run = impl_->find(runId)) {
        std::unique_lock lock(run->mu);
        run->overChanged.wait(lock, [&] { return run->over; });
        return run->record;
    }
    return get(runId);
}

std::vector<LoadRunListItem> LoadService::list() const {
    std::vector<std::shared_ptr<ActiveLoadRun>> active;
    std::vector<LoadRunListItem> items;
    {
        std::lock_guard lock(impl_->mu);
        for (const auto& [_, run] : impl_->runs) active.push_back(run);
        // Newest first: ids are clock ids of one length.
        std::sort(active.begin(), active.end(),
                  [](const auto& a, const auto& b) { return a->record.id > b->record.id; });
        for (const auto& r : impl_->kept) items.push_back(listItemOf(r));
    }
    std::vector<LoadRunListItem> running;
    for (const auto& run : active) {
        LoadRunListItem item = listItemOf(Impl::snapshotOf(*run));
        // A run that has just ended is among the kept ones already.
        if (item.state == kLoadRunning) running.push_back(std::move(item));
    }
    items.insert(items.begin(), running.begin(), running.end());
    return items;
}

Result<LoadRunRecord> LoadService::get(const std::string& runId) const {
    if (auto run = impl_->find(runId)) return Impl::snapshotOf(*run);
    if (auto kept = impl_->findKept(runId)) return std::move(*kept);
    return Error(kLoadRunNotFound);
}

}  // namespace torvane
