// Where the log search service is and how to log in to it. The address and
// the user name have defaults fixed by the build; the password only ever
// comes from the environment, so no build carries it.
#pragma once

#include <string>

namespace torvane {

inline constexpr const char* kLogSearchUrlVariable = "TORVANE_LOG_SEARCH_URL";
inline constexpr const char* kLogSearchUserVariable = "TORVANE_LOG_SEARCH_USER";
inline constexpr const char* kLogSearchPasswordVariable = "TORVANE_LOG_SEARCH_PASSWORD";

struct LogSearchSettings {
    // Scheme, host and port of the cluster's HTTP interface, without a
    // trailing slash.
    std::string baseUrl;
    std::string user;
    std::string password;
};

// The settings from TORVANE_LOG_SEARCH_URL, TORVANE_LOG_SEARCH_USER and
// TORVANE_LOG_SEARCH_PASSWORD; an unset or empty variable gives the build's
// default (none for the password). Trailing slashes of the URL are dropped.
LogSearchSettings logSearchSettingsFromEnvironment();

}  // namespace torvane
