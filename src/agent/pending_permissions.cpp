/*
 * Keeps the agent's permission requests that still wait for an answer, behind one mutex so any
 * thread may call. The vector keeps insertion order. take looks a request up by its session and
 * request id pair, and takeAll empties the whole store at once.
 */
#include "agent/pending_permissions.hpp"

#include <algorithm>

namespace torvane::agent {

void PendingPermissions::add(PendingPermission request) {
    std::lock_guard lock(mu_);
    requests_.push_back(std::move(request));
}

// Removes only the first matching entry; a duplicate pair would stay for a later take.
std::optional<PendingPermission> PendingPermissions::take(const std::string& sessionId, const std::string& requestId) {
    std::lock_guard lock(mu_);
    auto it = std::find_if(requests_.begin(), requests_.end(), [&](const PendingPermission& r) {
        return r.sessionId == sessionId && r.requestId == requestId;
    });
    if (it == requests_.end()) return std::nullopt;
    PendingPermission taken = std::move(*it);
    requests_.erase(it);
    return taken;
}

std::vector<PendingPermission> PendingPermissions::list(const std::string& sessionId) const {
    std::lock_guard lock(mu_);
    std::vector<PendingPermission> out;
    for (const auto& r : requests_) {
        if (r.sessionId == sessionId) out.push_back(r);
    }
    return out;
}

std::vector<PendingPermission> PendingPermissions::takeAll() {
    std::lock_guard lock(mu_);
    std::vector<PendingPermission> out;
    // Swapping leaves the store empty in one step under the lock.
    out.swap(requests_);
    return out;
}

}  // namespace torvane::agent
