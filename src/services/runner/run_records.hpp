// What a run of saved requests produces: one result per request, the
// summary, and the run itself as runs.json keeps it and GetRun answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"
#include "services/runner/expectations.hpp"

namespace torvane {

inline constexpr const char* kRunsKey = "runs";
// How many runs runs.json keeps, the newest.
inline constexpr std::size_t kKeptRuns = 50;

inline constexpr const char* kRunRunning = "running";
inline constexpr const char* kRunFinished = "finished";
inline constexpr const char* kRunStopped = "stopped";

// The error of a request that a stopped run cut short.
inline constexpr const char* kRunStoppedError = "运行已停止";

// One reply of a request that failed, kept so that the failure can be
// opened in the workbench with what the server said.
struct ReplyRecord {
    double ms = 0;  // since the request was sent
    std::string type;  // "json" or "text"
    std::string content;
};

inline auto describe(ReplyRecord*) {
    return json::record<ReplyRecord>("ReplyRecord", json::field("ms", &ReplyRecord::ms),
                                     json::field("type", &ReplyRecord::type),
                                     json::field("content", &ReplyRecord::content));
}

// The result of one request. `error` says why it could not be checked at
// all (a variable not defined, a failed connection, its time limit passed,
// the run stopped); a request with an error has not passed. Times are in
// milliseconds from the send, null when no reply came.
struct RequestResult {
    std::string id;
    std::string name;
    bool passed = false;
    std::string error;
    std::optional<double> firstReplyMs;
    std::optional<double> lastReplyMs;
    std::uint64_t frames = 0;
    std::vector<ExpectationResult> expectations;
    // The names of the folders between the run's folder and the request,
    // joined by "/", for reports that group by it.
    std::string group;
    double durationMs = 0;
    // The replies of a failed request, the first ones up to a bound.
    std::vector<ReplyRecord> replies;
    bool repliesCut = false;
};

inline auto describe(RequestResult*) {
    return json::record<RequestResult>(
        "RequestResult", json::field("id", &RequestResult::id), json::field("name", &RequestResult::name),
        json::field("passed", &RequestResult::passed), json::field("error", &RequestResult::error),
        json::field("firstReplyMs", &RequestResult::firstReplyMs),
        json::field("lastReplyMs", &RequestResult::lastReplyMs), json::field("frames", &RequestResult::frames),
        json::field("expectations", &RequestResult::expectations),
        json::field("group", &RequestResult::group, json::omitEmpty),
        json::field("durationMs", &RequestResult::durationMs),
        json::field("replies", &RequestResult::replies, json::omitEmpty),
        json::field("repliesCut", &RequestResult::repliesCut, json::omitEmpty));
}

// The counts of a run. Every request of the run is in exactly one of
// passed, failed (an expectation did not hold), errors (it could not be
// checked) and skipped (a stopped run never finished it).
struct RunSummary {
    std::uint64_t total = 0;
    std::uint64_t passed = 0;
    std::uint64_t failed = 0;
    std::uint64_t errors = 0;
    std::uint64_t skipped = 0;
    double durationMs = 0;
};

inline auto describe(RunSummary*) {
    return json::record<RunSummary>("RunSummary", json::field("total", &RunSummary::total),
                                    json::field("passed", &RunSummary::passed),
                                    json::field("failed", &RunSummary::failed),
                                    json::field("errors", &RunSummary::errors),
                                    json::field("skipped", &RunSummary::skipped),
                                    json::field("durationMs", &RunSummary::durationMs));
}

// How to run: requests at a time, the time limit of a request without its
// own, and the environment (absent: the active one; "": none).
struct RunOptions {
    std::optional<double> parallel;
    std::optional<double> timeoutMs;
    std::optional<std::string> environment;
};

inline auto describe(RunOptions*) {
    return json::record<RunOptions>("RunOptions", json::field("parallel", &RunOptions::parallel, json::omitEmpty),
                                    json::field("timeoutMs", &RunOptions::timeoutMs, json::omitEmpty),
                                    json::field("environment", &RunOptions::environment, json::omitEmpty));
}

inline constexpr int kDefaultParallel = 1;
inline constexpr int kMostParallel = 64;
inline constexpr std::int64_t kDefaultRequestTimeoutMs = 30000;

// One run: what ran, under which environment, how it went. Results are in
// the order of the requests in the folder; a request not finished when a
// run stopped has none.
struct RunRecord {
    std::string id;
    std::string name;    // the folder's or the request's name
    std::string target;  // its id in the collections tree, or the file it came from
    std::string environment;
    std::string environmentName;
    std::string startedAt;   // RFC 3339
    std::string finishedAt;  // RFC 3339, empty while running
    std::string state;       // kRunRunning, kRunFinished or kRunStopped
    std::int64_t parallel = kDefaultParallel;
    std::int64_t timeoutMs = kDefaultRequestTimeoutMs;
    RunSummary summary;
    std::vector<RequestResult> results;
};

inline auto describe(RunRecord*) {
    return json::record<RunRecord>(
        "RunRecord", json::field("id", &RunRecord::id), json::field("name", &RunRecord::name),
        json::field("target", &RunRecord::target), json::field("environment", &RunRecord::environment),
        json::field("environmentName", &RunRecord::environmentName),
        json::field("startedAt", &RunRecord::startedAt), json::field("finishedAt", &RunRecord::finishedAt),
        json::field("state", &RunRecord::state), json::field("parallel", &RunRecord::parallel),
        json::field("timeoutMs", &RunRecord::timeoutMs), json::field("summary", &RunRecord::summary),
        json::field("results", &RunRecord::results));
}

// A run in the list of runs: the record without its results.
struct RunListItem {
    std::string id;
    std::string name;
    std::string target;
    std::string environmentName;
    std::string startedAt;
    std::string finishedAt;
    std::string state;
    RunSummary summary;
};

inline auto describe(RunListItem*) {
    return json::record<RunListItem>(
        "RunListItem", json::field("id", &RunListItem::id), json::field("name", &RunListItem::name),
        json::field("target", &RunListItem::target), json::field("environmentName", &RunListItem::environmentName),
        json::field("startedAt", &RunListItem::startedAt), json::field("finishedAt", &RunListItem::finishedAt),
        json::field("state", &RunListItem::state), json::field("summary", &RunListItem::summary));
}

// The "run:progress" event: a request finished.
struct RunProgress {
    std::string runId;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    RequestResult result;
};

inline auto describe(RunProgress*) {
    return json::record<RunProgress>("RunProgress", json::field("runId", &RunProgress::runId),
                                     json::field("done", &RunProgress::done), json::field("total", &RunProgress::total),
                                     json::field("result", &RunProgress::result));
}

// The "run:finished" event.
struct RunFinished {
    std::string runId;
    RunSummary summary;
    std::string state;
};

inline auto describe(RunFinished*) {
    return json::record<RunFinished>("RunFinished", json::field("runId", &RunFinished::runId),
                                     json::field("summary", &RunFinished::summary),
                                     json::field("state", &RunFinished::state));
}

}  // namespace torvane
