// Replay by session id: fetches the newest log record of a sid from the log
// search service and rebuilds from it the request that the client sent,
// with the credentials where the record holds them.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "core/result.hpp"
#include "models/library_records.hpp"
#include "services/net/http_client.hpp"
#include "services/replay/log_search_settings.hpp"

namespace torvane {

// The largest search answer read. The query asks for one record of two
// fields; an answer beyond this is not what was asked for, and reading it
// whole would only fill memory.
inline constexpr std::size_t kMaxSearchAnswerBytes = 64u * 1024 * 1024;

struct ReplayOptions {
    // The limit on one attempt: connecting, sending and reading the answer.
    std::chrono::milliseconds timeout = std::chrono::seconds(15);
    // A longer answer fails the look-up with "ELK 响应过大" at once, without
    // another attempt.
    std::size_t maxAnswerBytes = kMaxSearchAnswerBytes;
    // How the retry loop waits between attempts; the calling thread sleeps
    // when empty. Tests record the waits through it.
    std::function<void(std::chrono::milliseconds)> sleep;
};

class ReplayService {
public:
    explicit ReplayService(LogSearchSettings settings, ReplayOptions options = {});

    // The request logged under `sid` (white space trimmed), or the error
    // text for the page. Safe to call from several threads at once.
    Result<ReplayRequest> LoadBySID(const std::string& sid) const;

private:
    // Sends the query, trying up to three times, and returns the answer's
    // body.
    Result<std::string> doELKQuery(const std::string& query) const;
    Status checkSettings() const;
    void wait(std::chrono::milliseconds d) const;

    LogSearchSettings settings_;
    ReplayOptions options_;
    HttpClient client_;
};

inline constexpr int kReplayAttempts = 3;

}  // namespace torvane
