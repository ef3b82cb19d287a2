// The agent's questions that wait for the user: kept so that a page loaded
// while a turn waits can show them again, and so that each is answered once.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/session_records.hpp"

namespace torvane::agent {

inline constexpr const char* kUnknownPermissionRequest = "unknown permission request: ";

class PendingPermissions {
public:
    void add(PendingPermission request);
    // Removes the request and returns it; none when it is unknown or has been
    // taken already, so an answer goes out at most once.
    std::optional<PendingPermission> take(const std::string& sessionId, const std::string& requestId);
    // The session's requests, oldest first.
    std::vector<PendingPermission> list(const std::string& sessionId) const;
    // Removes every request and returns them: their turns can no longer
    // take an answer.
    std::vector<PendingPermission> takeAll();

private:
    mutable std::mutex mu_;
    std::vector<PendingPermission> requests_;
};

}  // namespace torvane::agent
