// What a load run is given and what it produces, as the page, loadruns.json
// and the events see them: the options, the per-second progress, the
// summary with its percentiles and outcome counts, and the run itself.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"
#include "models/run_checks.hpp"

namespace torvane {

inline constexpr const char* kLoadRunsKey = "loadruns";
// How many finished runs loadruns.json keeps, the newest.
inline constexpr std::size_t kKeptLoadRuns = 20;
// How many seconds of progress a run keeps in its timeline: an hour.
inline constexpr std::size_t kKeptTimelineSeconds = 3600;

inline constexpr const char* kLoadRunning = "running";
inline constexpr const char* kLoadFinished = "finished";
inline constexpr const char* kLoadStopped = "stopped";

inline constexpr const char* kLoadRunNotFound = "压测不存在";

inline constexpr int kMostLoadConnections = 5000;

// How a load run goes. Only `connections` is required; a run has either a
// duration or a number of iterations (neither: one iteration).
struct LoadOptions {
    std::int64_t connections = 0;
    std::optional<double> rampUpSeconds;
    std::optional<double> durationSeconds;
    std::optional<std::int64_t> iterations;
    std::optional<double> pauseMs;
    bool reuseConnection = false;
    std::optional<EndCondition> end;
    std::optional<double> timeoutMs;
    std::vector<Expectation> expect;
    // Absent: the active environment; "": none; else its id.
    std::optional<std::string> environment;
    std::string name;
};

inline auto describe(LoadOptions*) {
    return json::record<LoadOptions>("LoadOptions", json::field("connections", &LoadOptions::connections),
                                     json::field("rampUpSeconds", &LoadOptions::rampUpSeconds, json::omitEmpty),
                                     json::field("durationSeconds", &LoadOptions::durationSeconds, json::omitEmpty),
                                     json::field("iterations", &LoadOptions::iterations, json::omitEmpty),
                                     json::field("pauseMs", &LoadOptions::pauseMs, json::omitEmpty),
                                     json::field("reuseConnection", &LoadOptions::reuseConnection, json::omitEmpty),
                                     json::field("end", &LoadOptions::end, json::omitEmpty),
                                     json::field("timeoutMs", &LoadOptions::timeoutMs, json::omitEmpty),
                                     json::field("expect", &LoadOptions::expect, json::omitEmpty),
                                     json::field("environment", &LoadOptions::environment, json::omitEmpty),
                                     json::field("name", &LoadOptions::name, json::omitEmpty));
}

// The ways a request of a load run ends, in the order the page shows them.
enum class LoadOutcome { Passed, ExpectationFailed, HandshakeRefused, Timeout, ClosedEarly, ConnectionError };
inline constexpr std::array<std::string_view, 6> kLoadOutcomeNames = {
    "passed", "expectationFailed", "handshakeRefused", "timeout", "closedEarly", "connectionError"};

struct LoadOutcomes {
    std::uint64_t passed = 0;
    std::uint64_t expectationFailed = 0;
    std::uint64_t handshakeRefused = 0;
    std::uint64_t timeout = 0;
    std::uint64_t closedEarly = 0;
    std::uint64_t connectionError = 0;

    std::uint64_t& operator[](LoadOutcome o) {
        switch (o) {
            case LoadOutcome::Passed: return passed;
            case LoadOutcome::ExpectationFailed: return expectationFailed;
            case LoadOutcome::HandshakeRefused: return handshakeRefused;
            case LoadOutcome::Timeout: return timeout;
            case LoadOutcome::ClosedEarly: return closedEarly;
            case LoadOutcome::ConnectionError: break;
        }
        return connectionError;
    }
    std::uint64_t total() const {
        return passed + expectationFailed + handshakeRefused + timeout + closedEarly + connectionError;
    }
    void add(const LoadOutcomes& o) {
        passed += o.passed;
        expectationFailed += o.expectationFailed;
        handshakeRefused += o.handshakeRefused;
        timeout += o.timeout;
        closedEarly += o.closedEarly;
        connectionError += o.connectionError;
    }
};

inline auto describe(LoadOutcomes*) {
    return json::record<LoadOutcomes>("LoadOutcomes", json::field(kLoadOutcomeNames[0], &LoadOutcomes::passed),
                                      json::field(kLoadOutcomeNames[1], &LoadOutcomes::expectationFailed),
                                      json::field(kLoadOutcomeNames[2], &LoadOutcomes::handshakeRefused),
                                      json::field(kLoadOutcomeNames[3], &LoadOutcomes::timeout),
                                      json::field(kLoadOutcomeNames[4], &LoadOutcomes::closedEarly),
                                      json::field(kLoadOutcomeNames[5], &LoadOutcomes::connectionError));
}

// A distribution in milliseconds; every member but the count is null when
// nothing was recorded.
struct Percentiles {
    std::uint64_t count = 0;
    std::optional<double> min;
    std::optional<double> mean;
    std::optional<double> p50;
    std::optional<double> p90;
    std::optional<double> p95;
    std::optional<double> p99;
    std::optional<double> p999;
    std::optional<double> max;
};

inline auto describe(Percentiles*) {
    return json::record<Percentiles>("Percentiles", json::field("count", &Percentiles::count),
                                     json::field("min", &Percentiles::min), json::field("mean", &Percentiles::mean),
                                     json::field("p50", &Percentiles::p50), json::field("p90", &Percentiles::p90),
                                     json::field("p95", &Percentiles::p95), json::field("p99", &Percentiles::p99),
                                     json::field("p999", &Percentiles::p999), json::field("max", &Percentiles::max));
}

// The reply times of one second of a run.
struct ReplyPercentiles {
    std::optional<double> p50;
    std::optional<double> p95;
    std::optional<double> p99;
};

inline auto describe(ReplyPercentiles*) {
    return json::record<ReplyPercentiles>("ReplyPercentiles", json::field("p50", &ReplyPercentiles::p50),
                                          json::field("p95", &ReplyPercentiles::p95),
                                          json::field("p99", &ReplyPercentiles::p99));
}

// The "load:progress" event, sent once a second while a run is under way;
// the percentiles and rps cover that second, the counts the whole run.
struct LoadProgress {
    std::string runId;
    std::int64_t elapsedMs = 0;
    std::int64_t open = 0;
    std::uint64_t requests = 0;
    double rps = 0;
    std::uint64_t errors = 0;
    ReplyPercentiles firstReplyMs;
    ReplyPercentiles lastReplyMs;
};

inline auto describe(LoadProgress*) {
    return json::record<LoadProgress>(
        "LoadProgress", json::field("runId", &LoadProgress::runId), json::field("elapsedMs", &LoadProgress::elapsedMs),
        json::field("open", &LoadProgress::open), json::field("requests", &LoadProgress::requests),
        json::field("rps", &LoadProgress::rps), json::field("errors", &LoadProgress::errors),
        json::field("firstReplyMs", &LoadProgress::firstReplyMs),
        json::field("lastReplyMs", &LoadProgress::lastReplyMs));
}

// One connection error text and how often it came.
struct ErrorSample {
    std::string text;
    std::uint64_t count = 0;
};

inline auto describe(ErrorSample*) {
    return json::record<ErrorSample>("ErrorSample", json::field("text", &ErrorSample::text),
                                     json::field("count", &ErrorSample::count));
}

inline constexpr std::size_t kKeptErrorSamples = 10;

// A run's totals: "errors" counts the finished requests that did not pass;
// requests stopped by the user are in "stoppedRequests" only.
struct LoadSummary {
    std::string state;
    std::int64_t elapsedMs = 0;
    std::uint64_t requests = 0;
    std::uint64_t errors = 0;
    double rps = 0;
    LoadOutcomes outcomes;
    std::map<std::string, std::uint64_t> refusedStatus;
    Percentiles handshakeMs;
    Percentiles firstReplyMs;
    Percentiles lastReplyMs;
    std::int64_t peakOpen = 0;
    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;
    std::uint64_t stoppedRequests = 0;
    std::vector<ErrorSample> errorSamples;
};

inline auto describe(LoadSummary*) {
    return json::record<LoadSummary>(
        "LoadSummary", json::field("state", &LoadSummary::state), json::field("elapsedMs", &LoadSummary::elapsedMs),
        json::field("requests", &LoadSummary::requests), json::field("errors", &LoadSummary::errors),
        json::field("rps", &LoadSummary::rps), json::field("outcomes", &LoadSummary::outcomes),
        json::field("refusedStatus", &LoadSummary::refusedStatus),
        json::field("handshakeMs", &LoadSummary::handshakeMs), json::field("firstReplyMs", &LoadSummary::firstReplyMs),
        json::field("lastReplyMs", &LoadSummary::lastReplyMs), json::field("peakOpen", &LoadSummary::peakOpen),
        json::field("frames", &LoadSummary::frames), json::field("bytes", &LoadSummary::bytes),
        json::field("stoppedRequests", &LoadSummary::stoppedRequests),
        json::field("errorSamples", &LoadSummary::errorSamples));
}

// One load run as GetLoadRun answers and loadruns.json keeps it. The URL is
// kept as written: its references, never a resolved secret.
struct LoadRunRecord {
    std::string id;
    std::string name;
    std::string url;
    std::string host;
    std::string environment;
    std::string environmentName;
    std::string startedAt;
    std::string finishedAt;
    std::string state;
    LoadOptions options;
    LoadSummary summary;
    std::vector<LoadProgress> timeline;
};

inline auto describe(LoadRunRecord*) {
    return json::record<LoadRunRecord>(
        "LoadRunRecord", json::field("id", &LoadRunRecord::id), json::field("name", &LoadRunRecord::name),
        json::field("url", &LoadRunRecord::url), json::field("host", &LoadRunRecord::host),
        json::field("environment", &LoadRunRecord::environment),
        json::field("environmentName", &LoadRunRecord::environmentName),
        json::field("startedAt", &LoadRunRecord::startedAt), json::field("finishedAt", &LoadRunRecord::finishedAt),
        json::field("state", &LoadRunRecord::state), json::field("options", &LoadRunRecord::options),
        json::field("summary", &LoadRunRecord::summary), json::field("timeline", &LoadRunRecord::timeline));
}

// A run in the list: the record without its timeline and options.
struct LoadRunListItem {
    std::string id;
    std::string name;
    std::string host;
    std::string environmentName;
    std::string startedAt;
    std::string finishedAt;
    std::string state;
    std::int64_t connections = 0;
    LoadSummary summary;
};

inline auto describe(LoadRunListItem*) {
    return json::record<LoadRunListItem>(
        "LoadRunListItem", json::field("id", &LoadRunListItem::id), json::field("name", &LoadRunListItem::name),
        json::field("host", &LoadRunListItem::host), json::field("environmentName", &LoadRunListItem::environmentName),
        json::field("startedAt", &LoadRunListItem::startedAt), json::field("finishedAt", &LoadRunListItem::finishedAt),
        json::field("state", &LoadRunListItem::state), json::field("connections", &LoadRunListItem::connections),
        json::field("summary", &LoadRunListItem::summary));
}

// The "load:finished" event.
struct LoadFinished {
    std::string runId;
    LoadSummary summary;
};

inline auto describe(LoadFinished*) {
    return json::record<LoadFinished>("LoadFinished", json::field("runId", &LoadFinished::runId),
                                      json::field("summary", &LoadFinished::summary));
}

}  // namespace torvane
