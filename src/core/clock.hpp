// Clock ids and time texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace torvane {

// Nanoseconds since the Unix epoch.
std::int64_t nowNanos();

// The decimal text of nowNanos(): the id of history entries, credential sets,
// request nodes and agent messages. Successive calls in one process never
// return the same id, so two entries made in the same nanosecond stay apart.
std::string clockId();

// Whole seconds since the Unix epoch.
std::int64_t nowSeconds();

// RFC 3339 with nanoseconds and the local offset, trailing zeros of the
// fraction dropped: 2026-12-15T08:21:43.123456789+01:00 (or ...Z in UTC).
std::string rfc3339Nano(std::chrono::system_clock::time_point t);
std::string nowRfc3339Nano();

// "2026/12/15 08:21:43": the local date and time that opens every log line.
std::string logTimestamp(std::chrono::system_clock::time_point t);

}  // namespace torvane
