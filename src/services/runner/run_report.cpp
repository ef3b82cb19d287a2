/*
 * Formats finished runs for readers outside the workbench. junitXml maps each RequestResult to a
 * JUnit case and hands the suite to the shared JUnit writer. It sorts each result into one of four
 * outcomes: passed, skipped (its error equals kRunStoppedError), errored (any other error) or
 * failed (an expectation did not hold). resultLine and summaryLine produce the command line's text
 * for one result and for the summary.
 */
#include "services/runner/run_report.hpp"

#include <cstdio>

#include "core/junit.hpp"

namespace torvane {

namespace {

std::string msText(double ms) {
    char buf[32];
    // %g prints up to six significant digits without trailing zeros: 12.30 prints as 12.3 and 40.0
    // prints as 40.
    std::snprintf(buf, sizeof buf, "%g", ms);
    return buf;
}

std::string shownName(const RequestResult& r) { return r.group.empty() ? r.name : r.group + "/" + r.name; }

// The pointers point into r.expectations, so they hold only while r lives unchanged.
std::vector<const ExpectationResult*> failedExpectations(const RequestResult& r) {
    std::vector<const ExpectationResult*> failed;
    for (const auto& e : r.expectations) {
        if (!e.passed) failed.push_back(&e);
    }
    return failed;
}

}  // namespace

std::string firstFailureText(const RequestResult& r) {
    auto failed = failedExpectations(r);
    if (failed.empty()) return "";
    std::string text = failureText(*failed.front());
    // With three failed expectations, the text is the first one's failure text followed by a note
    // counting 2 others.
    if (failed.size() > 1) text += " (另有 " + std::to_string(failed.size() - 1) + " 项未通过)";
    return text;
}

std::string junitXml(const RunRecord& run) {
    JunitSuite suite;
    suite.name = run.name;
    suite.timestamp = run.startedAt;
    suite.properties = {{"runId", run.id}, {"environment", run.environmentName}};
    double totalMs = 0;
    for (const auto& r : run.results) {
        JunitCase c;
        c.name = r.name;
        // The group is nested under the run's name: run "smoke" with group "a/b" gives class name
        // "smoke/a/b".
        c.className = r.group.empty() ? run.name : run.name + "/" + r.group;
        c.seconds = r.durationMs / 1000.0;
        if (r.passed) {
            // passed as it is
        } else if (r.error == kRunStoppedError) {
            c.outcome = JunitCase::Outcome::skipped;
            c.message = r.error;
        } else if (!r.error.empty()) {
            c.outcome = JunitCase::Outcome::errored;
            c.type = "error";
            c.message = r.error;
            c.detail = r.error;
        } else {
            c.outcome = JunitCase::Outcome::failed;
            c.type = "expectation";
            c.message = firstFailureText(r);
            for (const auto* e : failedExpectations(r)) c.detail += failureText(*e) + "\n";
            // The detail lists every failed expectation, one per line, and ends with the frame
            // count.
            c.detail += std::to_string(r.frames) + " 帧";
        }
        totalMs += r.durationMs;
        suite.cases.push_back(std::move(c));
    }
    // The run's own duration is used when it is above 0. Otherwise the durations of the cases are
    // summed.
    suite.seconds = (run.summary.durationMs > 0 ? run.summary.durationMs : totalMs) / 1000.0;
    return junitXml(suite);
}

std::string resultLine(const RequestResult& r) {
    if (r.passed) {
        std::string line = "PASS  " + shownName(r) + "  (";
        if (r.firstReplyMs) line += "首个回复 " + msText(*r.firstReplyMs) + " ms, ";
        if (r.lastReplyMs) line += "最后回复 " + msText(*r.lastReplyMs) + " ms, ";
        return line + std::to_string(r.frames) + " 帧)";
    }
    // A request cut short by a stop also shows as ERROR here, with the stop text as its message.
    if (!r.error.empty()) return "ERROR " + shownName(r) + ": " + r.error;
    return "FAIL  " + shownName(r) + ": " + firstFailureText(r);
}

std::string summaryLine(const RunSummary& s) {
    char duration[32];
    // Milliseconds become seconds with one decimal: 3249 ms prints as 3.2.
    std::snprintf(duration, sizeof duration, "%.1f", s.durationMs / 1000.0);
    return std::to_string(s.total) + " 个请求: " + std::to_string(s.passed) + " 通过, " + std::to_string(s.failed) +
           " 失败, " + std::to_string(s.errors) + " 错误, " + std::to_string(s.skipped) + " 跳过 (" + duration + " s)";
}

}  // namespace torvane
