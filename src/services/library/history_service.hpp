// The request history: every request the user sends, kept in
// history_local.json and history_public.json and served as one list, newest
// first. Entries can be starred, unstarred and deleted.
//
// The service reads the files once and keeps what they hold in memory; it
// reads them again only when someone else (a second instance, the user)
// replaced them. Every change is made in memory and then written: changes
// that arrive while a write is under way share the next write, and each call
// returns only after the write that holds its change has finished, so what a
// call acknowledged is on disk. When a write fails, every change that was
// not on disk yet fails with it and the files are read again.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"
#include "models/library_records.hpp"
#include "models/request_model.hpp"
#include "services/library/history_index.hpp"
#include "services/library/history_lists.hpp"
#include "storage/manager.hpp"

namespace torvane {

inline constexpr const char* kHistoryLocalKey = "history_local";
inline constexpr const char* kHistoryPublicKey = "history_public";
inline constexpr const char* kHistoryEntryNotFound = "请求记录不存在";

class HistoryService {
public:
    // `compactAboveBytes`: how much memory entries that no current list
    // shows may hold before they are let go (see KeptPool).
    explicit HistoryService(Manager& store, std::size_t compactAboveBytes = kKeptPoolCompactAboveBytes)
        : store_(store), compactAboveBytes_(compactAboveBytes) {}
    HistoryService(const HistoryService&) = delete;
    HistoryService& operator=(const HistoryService&) = delete;

    // Both files as one list, newest first; absent (null) when neither file
    // holds an entry.
    Result<HistoryList> LoadRequests();
    // The same list as the page receives it, without decoding the entries.
    Result<json::Encoded> LoadRequestsJson();

    // Entries `offset` to `offset + limit` of those in `scope` ("" for all,
    // "local", "public", "starred") that match `query` (names, URLs and
    // payload texts, without regard to ASCII case), newest first, and how
    // many match in all.
    Result<HistoryPage> GetPage(const std::string& scope, std::int64_t offset, std::int64_t limit,
                                const std::string& query);

    // Appends a new entry (clock id, clock seconds, not starred; an empty
    // scope becomes "local"; the id of the environment it was sent under,
    // none when empty).
    Status SaveRequest(const std::string& name, const RequestConfig& config, const SystemConfig& userConfig,
                       const std::string& path, const std::string& scope, const std::string& environment = {});

    // Removes the first entry with this id and answers it as the page
    // receives entries; kHistoryEntryNotFound when there is none.
    Result<json::Encoded> DeleteEntry(const std::string& id);

    // Sets the starred flag of the first entry with this id (even to the
    // value it already has) and answers the entry as changed;
    // kHistoryEntryNotFound when there is none.
    Result<json::Encoded> SetEntryStarred(const std::string& id, bool starred);

    // Stars every listed entry that is not starred yet; unknown ids are
    // ignored, and nothing is written unless some entry changed.
    Status StarEntries(const std::vector<std::string>& ids);

    // The changes above followed by the whole list loaded afresh.
    Result<HistoryList> DeleteRequest(const std::string& id);
    Result<HistoryList> SetStarred(const std::string& id, bool starred);
    Result<HistoryList> ImportStarred(const std::vector<std::string>& ids);

    // How many times the files have been written (both files count once).
    std::uint64_t fileWrites() const;

private:
    // A change waiting for the write that holds it.
    struct Ticket {
        bool done = false;
        Status status;
    };

    // Makes the list current: read from the files when it is not in memory,
    // or when they were replaced while nothing of ours was waiting to be
    // written. The caller holds mu_.
    Status refreshLocked();
    Result<std::vector<KeptSlot>> readSide(const char* key, const char* scopeWhenEmpty, FileStamp& stamp,
                                           KeptPool& pool) const;
    // The list as the files hold it, for reading outside the lock.
    Result<std::shared_ptr<const KeptList>> writtenList();
    // Applies what `make` makes of the current list and waits for the write
    // that holds it. `make` runs under the lock.
    template <class Make>
    Status change(Make make);
    Status waitForWrite(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Ticket>& ticket);

    Manager& store_;
    const std::size_t compactAboveBytes_;
    mutable std::mutex mu_;
    std::condition_variable writeEnded_;
    // Where the entries of the current list live.
    std::shared_ptr<KeptPool> pool_;
    // The list as the files will hold it once the pending changes are
    // written; null until read, and after a failed write.
    std::shared_ptr<const KeptList> list_;
    // The list as the files hold it: reads never see a change before the
    // write that holds it has finished, so they never show one that fails.
    std::shared_ptr<const KeptList> writtenList_;
    // The entry that the last change added, which its file holds last.
    const KeptEntry* appendedLast_ = nullptr;
    // The files as last read or written by us.
    FileStamp localStamp_, publicStamp_;
    // Changes made in memory and not yet taken by a write.
    std::vector<std::shared_ptr<Ticket>> pending_;
    bool writing_ = false;
    std::uint64_t writes_ = 0;
};

}  // namespace torvane
