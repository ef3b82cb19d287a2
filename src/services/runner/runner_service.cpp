/*
 * Runs the requests of a plan, one thread per run, and keeps the finished runs. start fills a
 * RunRecord, registers an ActiveRun under its id and launches execute. execute shares the items
 * among up to `parallel` workers through an atomic counter. Each worker sends its item through
 * runExchange, checks the replies with RequestCheck, stores the redacted result in the item's slot
 * and reports progress. Finally execute summarizes the record, saves it, reports it finished and
 * marks it over, which wakes wait. list and get merge live runs with stored ones.
 */
#include "services/runner/runner_service.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <thread>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/secret_redaction.hpp"
#include "services/runner/request_exchange.hpp"

namespace torvane {

namespace {

using Clock = std::chrono::steady_clock;

// The expectations of one request and the replies kept in case it fails,
// fed by the connection's reader thread.
class RequestCheck {
public:
    // Creates one tracker per expectation, in the expectations' order, so finish returns results
    // in that same order.
    explicit RequestCheck(const std::vector<Expectation>& expectations) {
        trackers_.reserve(expectations.size());
        for (const auto& e : expectations) trackers_.emplace_back(e);
    }

    void observe(const ReceivedFrame& frame) {
        for (auto& t : trackers_) t.observe(frame);
        // Every tracker sees every reply; the bounds limit only the copies kept for the record. A
        // reply that would pass either bound is not kept and marks the list as cut.
        if (replies_.size() >= kKeptReplies || replyBytes_ + frame.text.size() > kKeptReplyBytes) {
            cut_ = true;
            return;
        }
        replyBytes_ += frame.text.size();
        replies_.push_back(ReplyRecord{frame.ms, frame.json ? "json" : "text", std::string(frame.text)});
    }

    std::vector<ExpectationResult> finish(const ExchangeFacts& facts) const {
        std::vector<ExpectationResult> results;
        results.reserve(trackers_.size());
        for (const auto& t : trackers_) results.push_back(t.finish(facts));
        return results;
    }

    // Moves the kept replies out, so it should be called once, after the exchange is over.
    std::vector<ReplyRecord> takeReplies() { return std::move(replies_); }
    bool cut() const { return cut_; }

private:
    std::vector<ExpectationTracker> trackers_;
    std::vector<ReplyRecord> replies_;
    std::size_t replyBytes_ = 0;
    bool cut_ = false;
};

// A secret variable's value that a server echoes must not land in runs.json
// or a report whole, as it never lands in a log.
void redact(RequestResult& r) {
    r.error = redactSecrets(r.error);
    for (auto& e : r.expectations) {
        if (e.actual.is_string()) {
            auto& s = e.actual.get_string();
            std::string clean = redactSecrets(std::string_view(s.data(), s.size()));
            // e.actual is reassigned only when redaction changed the text.
            if (clean.size() != s.size() || clean != std::string_view(s.data(), s.size())) e.actual = clean;
        }
    }
    for (auto& reply : r.replies) reply.content = redactSecrets(reply.content);
}

RequestResult runItem(const RunItem& item, const Resolver& resolver, std::chrono::milliseconds runTimeLimit,
                      const DialOptions& dial, std::stop_token stop) {
    RequestResult r;
    r.id = item.id;
    r.name = item.name;
    r.group = item.group;
    auto prepared = prepareRequest(item, resolver, runTimeLimit);
    // A request that cannot be prepared never dials. It carries only its error, with no times,
    // frames or expectations, and so counts as an error.
    if (!prepared) {
        r.error = prepared.error().text();
        return r;
    }
    RequestCheck check(prepared->expectations);
    ExchangeOutcome outcome =
        runExchange(*prepared, [&check](const ReceivedFrame& frame) { check.observe(frame); }, stop, dial);
    r.firstReplyMs = outcome.facts.firstReplyMs;
    r.lastReplyMs = outcome.facts.lastReplyMs;
    r.frames = outcome.facts.frames;
    r.durationMs = outcome.durationMs;
    // A time limit, a stop or a failed dial sets an error. A server close or a matched end
    // condition leaves the verdict to the expectations.
    switch (outcome.end) {
        case ExchangeEnd::TimeLimit: r.error = timeLimitText(prepared->timeLimit); break;
        case ExchangeEnd::Stopped: r.error = kRunStoppedError; break;
        case ExchangeEnd::DialFailed: r.error = outcome.facts.connectionError; break;
        case ExchangeEnd::ServerClosed:
        case ExchangeEnd::EndCondition: break;
    }
    // Expectations are finished even when an error is set, so the result still carries them.
    r.expectations = check.finish(outcome.facts);
    r.passed = r.error.empty() && std::all_of(r.expectations.begin(), r.expectations.end(),
                                              [](const ExpectationResult& e) { return e.passed; });
    // Replies are kept only for a request that did not pass.
    if (!r.passed) {
        r.replies = check.takeReplies();
        r.repliesCut = check.cut();
    }
    // Redaction runs last, after the replies are attached, so that the kept replies are covered
    // too.
    redact(r);
    return r;
}

double msSince(Clock::time_point from) {
    // Rounds to whole milliseconds.
    return std::round(std::chrono::duration<double, std::milli>(Clock::now() - from).count());
}

RunListItem listItemOf(const RunRecord& r) {
    return RunListItem{r.id, r.name, r.target, r.environmentName, r.startedAt, r.finishedAt, r.state, r.summary};
}

}  // namespace

int parallelOf(const RunOptions& options) {
    // The negated comparison also sends NaN to the default. For example, 2.7 gives 2 and 100 gives
    // 64.
    if (!options.parallel || !(*options.parallel >= 1)) return kDefaultParallel;
    return static_cast<int>(std::min<double>(std::floor(*options.parallel), kMostParallel));
}

std::chrono::milliseconds timeLimitOf(const RunOptions& options) {
    // Values below 1 ms, and NaN, give the 30000 ms default.
    if (!options.timeoutMs || !(*options.timeoutMs >= 1)) return std::chrono::milliseconds(kDefaultRequestTimeoutMs);
    // A day is longer than any request is worth waiting for, and keeps the
    // deadline arithmetic far from overflowing.
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(*options.timeoutMs, 86400000.0)));
}

RunSummary summarize(const std::vector<RequestResult>& results, std::size_t total) {
    RunSummary s;
    s.total = total;
    for (const auto& r : results) {
        if (r.passed) {
            ++s.passed;
        } else if (r.error == kRunStoppedError) {
            // counted with those that never ran
        } else if (!r.error.empty()) {
            ++s.errors;
        } else {
            ++s.failed;
        }
    }
    // Stopped results and items with no result both count as skipped. With total 5 and results of
    // 2 passed, 1 failed and 0 errors, skipped is 2. The min keeps the subtraction from wrapping.
    s.skipped = total - std::min<std::uint64_t>(total, s.passed + s.failed + s.errors);
    return s;
}

// ---- one run ----

struct ActiveRun {
    RunRequest request;
    RunListener listener;
    Clock::time_point started;
    // Shared by all workers and passed to every exchange, so one stop ends the requests in flight
    // and keeps workers from claiming new items.
    std::stop_source stop;

    mutable std::mutex mu;  // guards what follows
    RunRecord record;       // its results filled in when the run is over
    // One slot per item in plan order, filled by whichever worker ran the item, so results keep
    // plan order however they finish.
    std::vector<std::optional<RequestResult>> slots;
    // Incremented under mu, so each progress report gets a distinct, increasing count.
    std::uint64_t done = 0;
    // Set only after the record is saved and the finished callback has run. wait blocks on it, and
    // reap removes only runs with it set.
    bool over = false;
    std::condition_variable overChanged;

    // Keeps progress reports in the order of `done`.
    std::mutex progressMu;
    // Runs execute; it is joined by reap or stopAll.
    std::thread thread;

    // The caller must hold mu. Empty slots are skipped, so a partial run gives only the results
    // finished so far.
    std::vector<RequestResult> resultsSoFar() const {
        std::vector<RequestResult> results;
        for (const auto& slot : slots) {
            if (slot) results.push_back(*slot);
        }
        return results;
    }
};

struct RunnerService::Impl {
    // When null, runs are kept only in memory, in `kept`.
    Manager* store = nullptr;
    DialOptions dial;

    mutable std::mutex mu;  // guards runs and kept
    std::map<std::string, std::shared_ptr<ActiveRun>> runs;
    std::vector<RunRecord> kept;  // without a store: the last runs, newest first
    // Serializes keep, so two runs finishing at once never interleave their load, prepend and save
    // of the stored list.
    std::mutex saveMu;

    // A store error is passed on. Without a store, a copy of `kept` is returned.
    Result<std::vector<RunRecord>> storedRuns() const {
        if (!store) {
            std::lock_guard lock(mu);
            return kept;
        }
        std::vector<RunRecord> stored;
        if (auto st = store->LoadJSON(kRunsKey, stored); !st) return st.error();
        return stored;
    }

    void keep(const RunRecord& run) {
        std::lock_guard lock(saveMu);
        if (!store) {
            std::lock_guard keptLock(mu);
            // Newest first, capped at kKeptRuns: the 51st run kept drops the oldest.
            kept.insert(kept.begin(), run);
            if (kept.size() > kKeptRuns) kept.resize(kKeptRuns);
            return;
        }
        std::vector<RunRecord> stored;
        if (auto st = store->LoadJSON(kRunsKey, stored); !st) {
            // A file that does not read is left for the user to look at
            // rather than replaced.
            logf("[Runner] runs.json not updated: %s", st.error().text().c_str());
            return;
        }
        stored.insert(stored.begin(), run);
        if (stored.size() > kKeptRuns) stored.resize(kKeptRuns);
        if (auto st = store->SaveJSON(kRunsKey, stored); !st) {
            logf("[Runner] runs.json not updated: %s", st.error().text().c_str());
        }
    }

    // fetch_add hands each index to exactly one worker. Stop is checked before each claim, so
    // after a stop no new item starts; items never claimed keep empty slots and count as skipped.
    void work(ActiveRun& run, const Resolver& resolver, std::atomic<std::size_t>& next) {
        const auto& items = run.request.target.items;
        for (;;) {
            if (run.stop.stop_requested()) return;
            std::size_t i = next.fetch_add(1);
            if (i >= items.size()) return;
            RequestResult result = runItem(items[i], resolver, run.request.timeLimit, dial, run.stop.get_token());
            // progressMu is taken before done is incremented and held through the listener call,
            // so progress events go out one at a time in the order of done, even with several
            // workers.
            std::lock_guard order(run.progressMu);
            RunProgress progress;
            {
                std::lock_guard lock(run.mu);
                run.slots[i] = result;
                progress.done = ++run.done;
            }
            if (run.listener.progress) {
                // record.id is read without mu. start sets it before this thread exists, and
                // nothing here changes it.
                progress.runId = run.record.id;
                progress.total = items.size();
                progress.result = std::move(result);
                run.listener.progress(progress);
            }
        }
    }

    void execute(ActiveRun& run) {
        const Resolver resolver(run.request.scope);
        std::atomic<std::size_t> next{0};
        const std::size_t count = run.request.target.items.size();
        // Workers number at least one and never more than the items. For example, parallel 4 over
        // 2 items gives 2 workers, and over 0 items gives 1 worker, which returns at once.
        const std::size_t workers = std::max<std::size_t>(1, std::min<std::size_t>(run.request.parallel, count));
        std::vector<std::thread> helpers;
        // The calling thread is the first worker. The helpers capture run, resolver and next by
        // reference, and they are joined before those go out of scope.
        for (std::size_t k = 1; k < workers; ++k) helpers.emplace_back([&] { work(run, resolver, next); });
        work(run, resolver, next);
        for (auto& t : helpers) t.join();

        RunRecord finished;
        {
            std::lock_guard lock(run.mu);
            run.record.results = run.resultsSoFar();
            run.record.summary = summarize(run.record.results, count);
            run.record.summary.durationMs = msSince(run.started);
            // A stop requested after the last item finished still marks the run stopped.
            run.record.state = run.stop.stop_requested() ? kRunStopped : kRunFinished;
            run.record.finishedAt = nowRfc3339Nano();
            // A copy is taken so that saving and the finished callback run without holding mu.
            finished = run.record;
        }
        // `over` is set only after this save and the callback, so a wait that returns finds the
        // run already stored.
        keep(finished);
        if (run.listener.finished) run.listener.finished(finished);
        {
            std::lock_guard lock(run.mu);
            run.over = true;
        }
        run.overChanged.notify_all();
    }

    // Joins the threads of runs that are over; their records are kept.
    void reap() {
        // Over runs are collected under the lock and joined outside it. Their threads have only
        // the notify left once `over` is set.
        std::vector<std::shared_ptr<ActiveRun>> over;
        {
            std::lock_guard lock(mu);
            for (auto it = runs.begin(); it != runs.end();) {
                bool isOver;
                {
                    std::lock_guard runLock(it->second->mu);
                    isOver = it->second->over;
                }
                if (isOver) {
                    over.push_back(it->second);
                    it = runs.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& run : over) {
            if (run->thread.joinable()) run->thread.join();
        }
    }

    std::shared_ptr<ActiveRun> find(const std::string& id) const {
        std::lock_guard lock(mu);
        auto it = runs.find(id);
        return it == runs.end() ? nullptr : it->second;
    }
};

RunnerService::RunnerService(Manager* store, DialOptions dial) : impl_(std::make_unique<Impl>()) {
    impl_->store = store;
    impl_->dial = std::move(dial);
}

// Stops and joins every run, so no execute still uses impl_ once it is destroyed.
RunnerService::~RunnerService() { stopAll(); }

void RunnerService::stopAll() {
    {
        std::lock_guard lock(impl_->mu);
        // Stopping first lets each run end soon, and each still saves its record and calls its
        // finished listener before its thread ends.
        for (auto& [_, run] : impl_->runs) run->stop.request_stop();
    }
    // A stopped run still stores its record; its thread is joined once that
    // is done, so nothing of it runs after this returns.
    std::map<std::string, std::shared_ptr<ActiveRun>> runs;
    {
        std::lock_guard lock(impl_->mu);
        // The table is swapped out under the lock and the threads are joined without it. Without a
        // store, keep takes impl_->mu, so joining while holding it would block.
        runs.swap(impl_->runs);
    }
    for (auto& [_, run] : runs) {
        if (run->thread.joinable()) run->thread.join();
    }
}

Result<std::string> RunnerService::start(RunRequest request, RunListener listener) {
    // Joins the threads of runs that are over before adding a new one, so finished runs do not
    // pile up in the table.
    impl_->reap();
    auto run = std::make_shared<ActiveRun>();
    run->started = Clock::now();
    run->listener = std::move(listener);
    run->request = std::move(request);
    // parallel is clamped to 1..kMostParallel here, so the record shows the count actually used.
    run->request.parallel = std::clamp(run->request.parallel, 1, kMostParallel);
    run->slots.resize(run->request.target.items.size());

    RunRecord& record = run->record;
    record.id = "run_" + clockId();
    record.name = run->request.target.name;
    record.target = run->request.target.id;
    record.environment = run->request.environment;
    record.environmentName = run->request.environmentName;
    record.startedAt = nowRfc3339Nano();
    record.state = kRunRunning;
    record.parallel = run->request.parallel;
    record.timeoutMs = run->request.timeLimit.count();
    record.summary.total = run->request.target.items.size();
    // Until results arrive, every request counts as skipped.
    record.summary.skipped = record.summary.total;

    const std::string id = record.id;
    {
        std::lock_guard lock(impl_->mu);
        impl_->runs[id] = run;
        // Started under the lock, so that a destructor that empties the
        // table always finds the thread to join.
        run->thread = std::thread([impl = impl_.get(), run] { impl->execute(*run); });
    }
    return id;
}

Status RunnerService::stop(const std::string& runId) {
    if (auto run = impl_->find(runId)) {
        // Only requests the stop. The run ends on its own thread, and wait sees it end.
        run->stop.request_stop();
        return {};
    }
    auto stored = impl_->storedRuns();
    if (!stored) return stored.error();
    for (const auto& r : *stored) {
        // Stopping a run that is over and stored succeeds with no effect; an unknown id fails.
        if (r.id == runId) return {};
    }
    return Error(kRunNotFound);
}

Result<RunRecord> RunnerService::wait(const std::string& runId) {
    auto run = impl_->find(runId);
    // A run no longer in the table is looked up among the stored runs, so wait on a run that is
    // over returns at once.
    if (!run) return get(runId);
    std::unique_lock lock(run->mu);
    // Returns only after execute has set `over`, when the record is final.
    run->overChanged.wait(lock, [&] { return run->over; });
    return run->record;
}

Result<std::vector<RunListItem>> RunnerService::list() const {
    std::vector<RunListItem> items;
    std::set<std::string> listed;
    {
        std::vector<std::shared_ptr<ActiveRun>> active;
        {
            std::lock_guard lock(impl_->mu);
            for (const auto& [_, run] : impl_->runs) active.push_back(run);
        }
        // Newest first: ids are clock ids of one length.
        std::sort(active.begin(), active.end(), [](const auto& a, const auto& b) { return a->record.id > b->record.id; });
        for (const auto& run : active) {
            std::lock_guard lock(run->mu);
            // Runs that are over but not yet reaped are skipped here and come from the stored list
            // instead.
            if (run->over) continue;
            RunListItem item = listItemOf(run->record);
            // A live summary: items without a result yet count as skipped.
            item.summary = summarize(run->resultsSoFar(), run->slots.size());
            items.push_back(std::move(item));
            listed.insert(run->record.id);
        }
    }
    auto stored = impl_->storedRuns();
    if (!stored) return stored.error();
    for (const auto& r : *stored) {
        // `listed` keeps a run from appearing twice, once live and once stored.
        if (listed.insert(r.id).second) items.push_back(listItemOf(r));
    }
    return items;
}

Result<RunRecord> RunnerService::get(const std::string& runId) const {
    if (auto run = impl_->find(runId)) {
        std::lock_guard lock(run->mu);
        // The record of a run that is over is already complete, with its results and summary
        // filled in.
        if (run->over) return run->record;
        RunRecord record = run->record;
        record.results = run->resultsSoFar();
        record.summary = summarize(record.results, run->slots.size());
        return record;
    }
    auto stored = impl_->storedRuns();
    if (!stored) return stored.error();
    for (auto& r : *stored) {
        if (r.id == runId) return std::move(r);
    }
    return Error(kRunNotFound);
}

}  // namespace torvane
