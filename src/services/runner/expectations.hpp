// The checks a run makes on the replies of one request, kept apart from the
// network: a frame condition (a key path, an operator and a value) tested
// against one frame, the trackers that follow the frames of a request for
// its expectations, and the texts that describe them. A load run uses the
// same pieces.
//
// Nothing here throws: a path that does not parse, an unknown operator or a
// regular expression that does not compile makes the expectation fail with
// the reason, and so does a regular expression too costly to match.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/json_record.hpp"
#include "models/run_checks.hpp"
#include "services/runner/key_path.hpp"

namespace torvane {

// The operators of a frame condition.
inline constexpr std::string_view kOpEquals = "eq";
inline constexpr std::string_view kOpNotEquals = "ne";
inline constexpr std::string_view kOpContains = "contains";
inline constexpr std::string_view kOpMatches = "matches";
inline constexpr std::string_view kOpExists = "exists";
inline constexpr std::string_view kOpAbsent = "absent";
inline constexpr std::string_view kOpLess = "lt";
inline constexpr std::string_view kOpLessOrEqual = "le";
inline constexpr std::string_view kOpGreater = "gt";
inline constexpr std::string_view kOpGreaterOrEqual = "ge";

// Why a value could not be checked, as the results show it.
inline constexpr const char* kKeyMissing = "键不存在";
inline constexpr const char* kFrameNotJson = "不是 JSON";
inline constexpr const char* kNoReply = "没有收到回复";
inline constexpr const char* kNotComparable = "无法比较";

// One frame of a request as the checks see it.
struct ReceivedFrame {
    double ms = 0;                      // since the request was sent
    std::string_view text;              // the frame's bytes
    const json::Value* json = nullptr;  // the frame parsed, or null when it is not one JSON value
};

// What testing one frame found.
struct FrameTest {
    bool satisfied = false;
    bool found = false;  // the path names a value in the frame
    json::Value actual;  // that value (null when none)
    std::string detail;  // why it could not be compared, when it could not
};

// Deep equality of JSON values, numbers by their value (1 equals 1.0) and
// objects whatever the order of their keys.
bool jsonEquals(const json::Value& a, const json::Value& b);

// A key path, an operator and a value, ready to test frames: the path
// parsed and the regular expression compiled once. An empty path names the
// whole frame: its JSON value, or its text when it is not JSON.
class FrameCondition {
public:
    static FrameCondition of(std::string_view path, std::string_view op, const json::Value& value);

    // Whether the frame satisfies the condition, and what it found.
    FrameTest test(const ReceivedFrame& frame) const;
    // The same answer without copying the value found.
    bool satisfiedBy(const ReceivedFrame& frame) const;

    // A fault of the condition itself (a path that does not parse, an
    // unknown operator, a regular expression that does not compile), which
    // no frame can satisfy; empty when there is none.
    const std::string& problem() const { return problem_; }

    struct Pattern;

private:
    // The value at the path, or null with the reason in `detail`.
    const json::Value* locate(const ReceivedFrame& frame, json::Value& textHolder, std::string& detail) const;
    bool compare(const json::Value* found, std::string& detail) const;

    std::string problem_;
    bool wholeFrame_ = false;
    KeyPath path_;
    std::string op_;
    json::Value value_;
    std::shared_ptr<const Pattern> pattern_;
};

// The outcome of one expectation for one request.
struct ExpectationResult {
    Expectation expectation;
    bool passed = false;
    json::Value actual;
    std::string detail;
};

inline auto describe(ExpectationResult*) {
    return json::record<ExpectationResult>(
        "ExpectationResult", json::field("expectation", &ExpectationResult::expectation),
        json::field("passed", &ExpectationResult::passed), json::field("actual", &ExpectationResult::actual),
        json::field("detail", &ExpectationResult::detail, json::omitEmpty));
}

// What is known about a request once it is over, besides its frames.
struct ExchangeFacts {
    std::optional<double> firstReplyMs;
    std::optional<double> lastReplyMs;
    std::size_t frames = 0;
    // The refused handshake, failed dial or abnormal end; empty when the
    // connection had none (a normal close by the server is none).
    std::string connectionError;
};

// Follows the frames of one request for one expectation and gives its
// outcome at the end. Frames are seen one at a time and not kept, so a
// request with many replies costs no memory here.
class ExpectationTracker {
public:
    explicit ExpectationTracker(Expectation expectation);

    void observe(const ReceivedFrame& frame);
    ExpectationResult finish(const ExchangeFacts& facts) const;

private:
    Expectation expectation_;
    std::optional<FrameCondition> condition_;
    std::string problem_;  // the expectation cannot pass: its reason
    bool decided_ = false;
    std::size_t seen_ = 0;
    std::optional<FrameTest> kept_;  // the test the outcome reports
};

// The expectation in a line: `header.code == 0 (每一帧)`, `首个回复 <= 500 ms`.
std::string describeExpectation(const Expectation& expectation);

// A value on one line as JSON, cut after `limit` bytes with "...".
std::string compactValueText(const json::Value& value, std::size_t limit = 200);

// Why a failed expectation failed, naming it and the actual value:
// `header.code == 0 (每一帧): 实际 5`.
std::string failureText(const ExpectationResult& result);

}  // namespace torvane
