#include "services/library/history_service.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "core/clock.hpp"

namespace torvane {

Result<std::vector<HistoryRequest>> HistoryService::loadMerged() const {
    std::vector<HistoryRequest> local;
    if (auto st = store_.LoadJSON(kHistoryLocalKey, local); !st) return st.error();
    std::vector<HistoryRequest> publicEntries;
    if (auto st = store_.LoadJSON(kHistoryPublicKey, publicEntries); !st) return st.error();
    return mergeHistory(std::move(local), std::move(publicEntries));
}

Status HistoryService::saveMerged(std::vector<HistoryRequest> merged) {
    HistoryFiles files = splitHistory(std::move(merged));
    // The public file is left alone when the local one could not be written,
    // so a failed change never reaches only half of the history.
    if (auto st = store_.SaveJSON(kHistoryLocalKey, files.local); !st) return st;
    return store_.SaveJSON(kHistoryPublicKey, files.publicEntries);
}

Result<HistoryList> HistoryService::LoadRequests() const {
    auto merged = loadMerged();
    if (!merged) return merged.error();
    return asHistoryList(std::move(merged).value());
}

Status HistoryService::SaveRequest(const std::string& name, const RequestConfig& config, const SystemConfig& userConfig,
                                   const std::string& path, const std::string& scope, const std::string& environment) {
    std::lock_guard lock(mu_);
    auto merged = loadMerged();
    if (!merged) return merged.error();
    HistoryRequest entry;
    entry.id = clockId();
    entry.name = name;
    entry.timestamp = nowSeconds();
    entry.config = config;
    entry.userConfig = userConfig;
    entry.path = path;
    entry.scope = scope.empty() ? kHistoryScopeLocal : scope;
    entry.environment = environment;
    // Appended last; every load sorts it to the top by its timestamp.
    merged->push_back(std::move(entry));
    return saveMerged(std::move(merged).value());
}

Result<HistoryList> HistoryService::DeleteRequest(const std::string& id) {
    std::lock_guard lock(mu_);
    auto merged = loadMerged();
    if (!merged) return merged.error();
    auto it = std::find_if(merged->begin(), merged->end(), [&](const HistoryRequest& e) { return e.id == id; });
    if (it == merged->end()) return Error(kHistoryEntryNotFound);
    merged->erase(it);
    if (auto st = saveMerged(std::move(merged).value()); !st) return st.error();
    return LoadRequests();
}

Result<HistoryList> HistoryService::SetStarred(const std::string& id, bool starred) {
    std::lock_guard lock(mu_);
    auto merged = loadMerged();
    if (!merged) return merged.error();
    auto it = std::find_if(merged->begin(), merged->end(), [&](const HistoryRequest& e) { return e.id == id; });
    if (it == merged->end()) return Error(kHistoryEntryNotFound);
    it->starred = starred;
    if (auto st = saveMerged(std::move(merged).value()); !st) return st.error();
    return LoadRequests();
}

Result<HistoryList> HistoryService::ImportStarred(const std::vector<std::string>& ids) {
    std::lock_guard lock(mu_);
    auto merged = loadMerged();
    if (!merged) return merged.error();
    const std::unordered_set<std::string> wanted(ids.begin(), ids.end());
    bool changed = false;
    for (auto& entry : *merged) {
        if (!entry.starred && wanted.contains(entry.id)) {
            entry.starred = true;
            changed = true;
        }
    }
    if (changed) {
        if (auto st = saveMerged(std::move(merged).value()); !st) return st.error();
    }
    return LoadRequests();
}

}  // namespace torvane
