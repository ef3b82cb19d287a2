// The process log: app.log in the data directory, emptied at every start.
// Every line opens with the local date and time. Until openLogFile succeeds
// (or when it fails) lines go to standard error.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"

namespace torvane {

// Opens (creating, mode 0644, truncating) the log file and sends every later
// line there.
Status openLogFile(const std::string& path);

// Writes one line; a trailing line feed is added when missing.
void logLine(std::string_view message);

// printf-style convenience: logf("[App] started %s", name.c_str()).
template <class... Args>
void logf(const char* format, Args&&... args) {
    int n = std::snprintf(nullptr, 0, format, args...);
    if (n < 0) return;
    std::string buf(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(buf.data(), buf.size(), format, args...);
    buf.resize(static_cast<std::size_t>(n));
    logLine(buf);
}

// Shows the start and end of a secret so a log can tell keys apart without
// ever holding one: "abcd****wxyz", or "****" for short values.
std::string maskSecret(std::string_view secret);

}  // namespace torvane
