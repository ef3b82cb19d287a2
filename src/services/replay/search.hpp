// The log search service's side of a replay: the query for the newest
// record of a sid, the part of the search answer that is read, and the
// short form of an error answer. No I/O here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace torvane {

// The index pattern searched, with its wildcard.
inline constexpr const char* kReplaySearchPath = "/ovix-api*/_search";

// {"_source":["Msg.request","Msg.res::zelq-config"],
//  "query":{"term":{"Msg.sid.keyword":SID}},"size":1,
//  "sort":[{"@timestamp":{"order":"desc"}}]}, members in that order.
std::string buildReplayQuery(std::string_view sid);

// The two logged texts of one hit; a missing member reads as empty.
struct LoggedRecord {
    std::string request;
    std::string config;  // Msg["res::zelq-config"]
};

// The hits of a search answer, in order. Fails with the decoder's message
// when the answer is not JSON or a member read has the wrong type.
Result<std::vector<LoggedRecord>> parseSearchAnswer(std::string_view body);

// An error answer's body for a message: white space trimmed, cut to its
// first 300 bytes followed by "..." when longer.
std::string shortErrorBody(std::string_view body);

}  // namespace torvane
