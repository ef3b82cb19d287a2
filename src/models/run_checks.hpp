// What a saved request checks in the replies it gets, and when it is over.
// These records live in the collections tree with the request, travel in a
// shared folder file, and are what the runner evaluates.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"

namespace torvane {

// The kinds of expectation.
inline constexpr std::string_view kExpectFrame = "frame";
inline constexpr std::string_view kExpectFirstReplyMs = "firstReplyMs";
inline constexpr std::string_view kExpectLastReplyMs = "lastReplyMs";
inline constexpr std::string_view kExpectFrames = "frames";
inline constexpr std::string_view kExpectNoError = "noError";

// Which frames a frame expectation looks at.
inline constexpr std::string_view kScopeAny = "any";
inline constexpr std::string_view kScopeEvery = "every";
inline constexpr std::string_view kScopeLast = "last";

// One expectation. Which members count depends on the kind:
//   frame         path, op, value (none for "exists" and "absent"), scope
//   firstReplyMs  max: the first reply within that many milliseconds
//   lastReplyMs   max: the last reply within that many milliseconds
//   frames        min and/or max: the number of frames received
//   noError       nothing: no refused handshake, failed dial or abnormal end
// Members a kind does not use are left out of the JSON.
struct Expectation {
    std::string kind;
    std::string path;
    std::string op;
    json::Value value;  // null is written as absent
    std::string scope;
    std::optional<double> min;
    std::optional<double> max;
};

inline auto describe(Expectation*) {
    return json::record<Expectation>(
        "Expectation", json::field("kind", &Expectation::kind),
        json::field("path", &Expectation::path, json::omitEmpty), json::field("op", &Expectation::op, json::omitEmpty),
        json::field("value", &Expectation::value, json::omitEmpty),
        json::field("scope", &Expectation::scope, json::omitEmpty),
        json::field("min", &Expectation::min, json::omitEmpty), json::field("max", &Expectation::max, json::omitEmpty));
}

// A frame that satisfies this ends the request, as when the service marks
// its last reply (`header.status` equals 2).
struct EndCondition {
    std::string path;
    std::string op;
    json::Value value;
};

inline auto describe(EndCondition*) {
    return json::record<EndCondition>("EndCondition", json::field("path", &EndCondition::path),
                                      json::field("op", &EndCondition::op),
                                      json::field("value", &EndCondition::value, json::omitEmpty));
}

// The checks of one saved request as the page edits them.
struct RequestChecks {
    std::vector<Expectation> expect;
    std::optional<EndCondition> end;
    std::int64_t timeoutMs = 0;  // 0: the run's time limit
};

inline auto describe(RequestChecks*) {
    return json::record<RequestChecks>("RequestChecks", json::field("expect", &RequestChecks::expect),
                                       json::field("end", &RequestChecks::end),
                                       json::field("timeoutMs", &RequestChecks::timeoutMs));
}

}  // namespace torvane
