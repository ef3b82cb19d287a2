/*
 * Converts between the two stored history lists and the single newest-first list: mergeHistory
 * tags and joins them, splitHistory sorts entries back by scope, and asHistoryList turns an empty
 * vector into an absent list.
 */
#include "services/library/history_lists.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace torvane {

std::vector<HistoryRequest> mergeHistory(std::vector<HistoryRequest> local, std::vector<HistoryRequest> publicEntries) {
    for (auto& entry : local) {
        if (entry.scope.empty()) entry.scope = kHistoryScopeLocal;
    }
    for (auto& entry : publicEntries) {
        if (entry.scope.empty()) entry.scope = kHistoryScopePublic;
    }
    // Moving local into merged reuses its buffer, and the reserve keeps the appended public
    // entries from regrowing it.
    std::vector<HistoryRequest> merged = std::move(local);
    merged.reserve(merged.size() + publicEntries.size());
    std::move(publicEntries.begin(), publicEntries.end(), std::back_inserter(merged));
    std::stable_sort(merged.begin(), merged.end(),
                     [](const HistoryRequest& a, const HistoryRequest& b) { return a.timestamp > b.timestamp; });
    return merged;
}

HistoryFiles splitHistory(std::vector<HistoryRequest> merged) {
    std::vector<HistoryRequest> local;
    std::vector<HistoryRequest> publicEntries;
    for (auto& entry : merged) {
        // Any scope other than exactly "public", even an unknown one, goes to the local side with
        // its text kept.
        if (entry.scope == kHistoryScopePublic) {
            publicEntries.push_back(std::move(entry));
        } else {
            if (entry.scope.empty()) entry.scope = kHistoryScopeLocal;
            local.push_back(std::move(entry));
        }
    }
    return {asHistoryList(std::move(local)), asHistoryList(std::move(publicEntries))};
}

HistoryList asHistoryList(std::vector<HistoryRequest> merged) {
    if (merged.empty()) return std::nullopt;
    return merged;
}

}  // namespace torvane
