// The request history: every request the user sends, kept in
// history_local.json and history_public.json and served as one list, newest
// first. Entries can be starred, unstarred and deleted.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "models/library_records.hpp"
#include "models/request_model.hpp"
#include "services/library/history_lists.hpp"
#include "storage/manager.hpp"

namespace torvane {

inline constexpr const char* kHistoryLocalKey = "history_local";
inline constexpr const char* kHistoryPublicKey = "history_public";
inline constexpr const char* kHistoryEntryNotFound = "请求记录不存在";

class HistoryService {
public:
    explicit HistoryService(Manager& store) : store_(store) {}
    HistoryService(const HistoryService&) = delete;
    HistoryService& operator=(const HistoryService&) = delete;

    // Both files as one list, newest first; absent (null) when neither file
    // holds an entry. Takes no lock: the store replaces each file whole.
    Result<HistoryList> LoadRequests() const;

    // Appends a new entry (clock id, clock seconds, not starred; an empty
    // scope becomes "local"; the id of the environment it was sent under,
    // none when empty) and rewrites both files.
    Status SaveRequest(const std::string& name, const RequestConfig& config, const SystemConfig& userConfig,
                       const std::string& path, const std::string& scope, const std::string& environment = {});

    // Removes the first entry with this id; kHistoryEntryNotFound when there
    // is none. Returns the list as loaded afresh after the change.
    Result<HistoryList> DeleteRequest(const std::string& id);

    // Sets the starred flag of the first entry with this id (even to the
    // value it already has); kHistoryEntryNotFound when there is none.
    Result<HistoryList> SetStarred(const std::string& id, bool starred);

    // Stars every listed entry that is not starred yet; unknown ids are
    // ignored, and nothing is written unless some entry changed.
    Result<HistoryList> ImportStarred(const std::vector<std::string>& ids);

private:
    Result<std::vector<HistoryRequest>> loadMerged() const;
    Status saveMerged(std::vector<HistoryRequest> merged);

    Manager& store_;
    // Held by every change from its load to the end of its save, so that two
    // changes never start from the same old list and none is lost.
    std::mutex mu_;
};

}  // namespace torvane
