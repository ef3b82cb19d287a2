// The process log: app.log in the data directory, emptied at every start.
// Every line opens with the local date and time. Until openLogFile succeeds
// (or when it fails) lines go to standard error.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace torvane {

// Opens (creating, mode 0644, truncating) the log file and sends every later
// line there.
Status openLogFile(const std::string& path);

// Writes one line; a trailing line feed is added when missing.
void logLine(std::string_view message);

// printf-style convenience: logf("[App] started %s", name.c_str()).
void logf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Shows the start and end of a secret so a log can tell keys apart without
// ever holding one: "abcd****wxyz", or "****" for short values.
std::string maskSecret(std::string_view secret);

}  // namespace torvane
