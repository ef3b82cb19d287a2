// The process log: app.log in the data directory, emptied at every start.
// Every line opens with the local date and time. Until openLogFile succeeds
// (or when it fails) lines go to standard error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace torvane {

// The most app.log holds. A chatty child or a flood of errors could
// otherwise fill the disk within one run: past this size the file keeps its
// newest half, under a line that marks the cut.
inline constexpr std::uint64_t kLogFileLimit = 64ull << 20;

// Opens (creating, mode 0644, truncating) the log file and sends every later
// line there, keeping the file within `limit` bytes (4096 at least). A line
// longer than a quarter of the limit is cut to that length.
Status openLogFile(const std::string& path, std::uint64_t limit = kLogFileLimit);

// Writes one line; a trailing line feed is added when missing.
void logLine(std::string_view message);

// printf-style convenience: logf("[App] started %s", name.c_str()).
void logf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Shows the start and end of a secret so a log can tell keys apart without
// ever holding one: "abcd****wxyz", or "****" for short values.
std::string maskSecret(std::string_view secret);

}  // namespace torvane
