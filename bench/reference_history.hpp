// The history service as it was before it kept the files in memory, kept
// here so that the benchmark measures the new service beside it in the same
// run: every call reads and decodes both files, and every change encodes and
// writes both of them again under one lock.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "models/library_records.hpp"
#include "services/library/history_lists.hpp"
#include "services/library/history_service.hpp"
#include "storage/manager.hpp"

namespace torvane::benchref {

class ReferenceHistoryService {
public:
    explicit ReferenceHistoryService(Manager& store) : store_(store) {}

    Result<HistoryList> LoadRequests() const {
        auto merged = loadMerged();
        if (!merged) return merged.error();
        return asHistoryList(std::move(merged).value());
    }

    Status SaveRequest(const std::string& name, const RequestConfig& config, const SystemConfig& userConfig,
                       const std::string& path, const std::string& scope) {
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
        merged->push_back(std::move(entry));
        return saveMerged(std::move(merged).value());
    }

private:
    Result<std::vector<HistoryRequest>> loadMerged() const {
        std::vector<HistoryRequest> local;
        if (auto st = store_.LoadJSON(kHistoryLocalKey, local); !st) return st.error();
        std::vector<HistoryRequest> publicEntries;
        if (auto st = store_.LoadJSON(kHistoryPublicKey, publicEntries); !st) return st.error();
        return mergeHistory(std::move(local), std::move(publicEntries));
    }

    Status saveMerged(std::vector<HistoryRequest> merged) {
        HistoryFiles files = splitHistory(std::move(merged));
        if (auto st = store_.SaveJSON(kHistoryLocalKey, files.local); !st) return st;
        return store_.SaveJSON(kHistoryPublicKey, files.publicEntries);
    }

    Manager& store_;
    std::mutex mu_;
};

}  // namespace torvane::benchref
