#include "services/library/history_service.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <unordered_set>
#include <utility>

#include "core/clock.hpp"

namespace torvane {

namespace {

// What a change makes of the list, or nothing when it changes nothing.
struct Change {
    KeptList list;
    KeptEntryPtr appended;
};
using ChangeResult = Result<std::optional<Change>>;

KeptList::const_iterator findEntry(const KeptList& list, const std::string& id) {
    return std::find_if(list.begin(), list.end(), [&](const KeptEntryPtr& e) { return e->id == id; });
}

}  // namespace

Result<KeptList> HistoryService::readSide(const char* key, const char* scopeWhenEmpty, FileStamp& stamp) const {
    // The parsed document is gone again when this returns: only the kept
    // entries stay.
    auto document = store_.readValue(key, &stamp);
    if (!document) return document.error();
    return keptEntriesOf(document->has_value() ? &**document : nullptr, scopeWhenEmpty);
}

Status HistoryService::refreshLocked() {
    if (list_) {
        // Our own write replaces the files too: only when nothing of ours is
        // on its way to them does a different file mean someone else's.
        if (writing_ || !pending_.empty()) return {};
        if (store_.stampOf(kHistoryLocalKey) == localStamp_ && store_.stampOf(kHistoryPublicKey) == publicStamp_) {
            return {};
        }
    }
    list_.reset();
    writtenList_.reset();
    appendedLast_.reset();
    FileStamp localStamp, publicStamp;
    auto local = readSide(kHistoryLocalKey, kHistoryScopeLocal, localStamp);
    if (!local) return local.error();
    auto publicEntries = readSide(kHistoryPublicKey, kHistoryScopePublic, publicStamp);
    if (!publicEntries) return publicEntries.error();
    list_ = std::make_shared<const KeptList>(mergeKept(std::move(local).value(), std::move(publicEntries).value()));
    writtenList_ = list_;
    localStamp_ = localStamp;
    publicStamp_ = publicStamp;
    return {};
}

Result<std::shared_ptr<const KeptList>> HistoryService::writtenList() {
    std::lock_guard lock(mu_);
    if (auto st = refreshLocked(); !st) return st.error();
    return writtenList_;
}

Status HistoryService::waitForWrite(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Ticket>& ticket) {
    while (!ticket->done) {
        if (writing_) {
            writeEnded_.wait(lock);
            continue;
        }
        // No write is under way: this caller writes every change made so
        // far, its own and those of the callers waiting beside it.
        writing_ = true;
        auto batch = std::move(pending_);
        pending_.clear();
        const auto list = list_;
        const auto appended = appendedLast_;
        lock.unlock();
        FileStamp localStamp, publicStamp;
        Status st = store_.saveDocument(kHistoryLocalKey, historyFileText(*list, appended.get(), false), &localStamp);
        // The public file is left alone when the local one could not be
        // written, so a failed change never reaches only half of the history.
        if (st) st = store_.saveDocument(kHistoryPublicKey, historyFileText(*list, appended.get(), true), &publicStamp);
        lock.lock();
        writing_ = false;
        ++writes_;
        if (st) {
            writtenList_ = list;
            localStamp_ = localStamp;
            publicStamp_ = publicStamp;
        } else {
            // Memory no longer says what the files hold. The changes made
            // since this write began build on the failed ones, so they fail
            // too, and the next call reads the files again.
            std::move(pending_.begin(), pending_.end(), std::back_inserter(batch));
            pending_.clear();
            list_.reset();
            writtenList_.reset();
            appendedLast_.reset();
        }
        for (auto& t : batch) {
            t->done = true;
            t->status = st;
        }
        writeEnded_.notify_all();
    }
    return ticket->status;
}

template <class Make>
Status HistoryService::change(Make make) {
    std::unique_lock lock(mu_);
    if (auto st = refreshLocked(); !st) return st;
    ChangeResult made = make(*list_);
    if (!made) return made.error();
    if (!made->has_value()) return {};
    Change& next = **made;
    list_ = std::make_shared<const KeptList>(std::move(next.list));
    // Only the entry that the latest change added stands last in its file;
    // any other change rewrites the files in list order.
    appendedLast_ = std::move(next.appended);
    auto ticket = std::make_shared<Ticket>();
    pending_.push_back(ticket);
    return waitForWrite(lock, ticket);
}

Result<HistoryList> HistoryService::LoadRequests() {
    auto list = writtenList();
    if (!list) return list.error();
    std::vector<HistoryRequest> records;
    records.reserve((*list)->size());
    for (const auto& e : **list) {
        auto record = recordOf(*e);
        if (!record) return record.error();
        records.push_back(std::move(record).value());
    }
    return asHistoryList(std::move(records));
}

Result<json::Encoded> HistoryService::LoadRequestsJson() {
    auto list = writtenList();
    if (!list) return list.error();
    return pageJsonOf(**list);
}

Result<HistoryPage> HistoryService::GetPage(const std::string& scope, std::int64_t offset, std::int64_t limit,
                                            const std::string& query) {
    auto filter = historyFilter(scope, query);
    if (!filter) return filter.error();
    auto list = writtenList();
    if (!list) return list.error();
    // Searched outside the lock: the list is a snapshot that no change
    // touches.
    KeptPage kept = pageOf(**list, *filter, static_cast<std::size_t>(std::max<std::int64_t>(offset, 0)),
                           static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)));
    HistoryPage page;
    page.total = static_cast<std::int64_t>(kept.total);
    page.entries.reserve(kept.entries.size());
    for (const auto& e : kept.entries) page.entries.push_back(pageJsonOf(*e));
    return page;
}

Status HistoryService::SaveRequest(const std::string& name, const RequestConfig& config, const SystemConfig& userConfig,
                                   const std::string& path, const std::string& scope) {
    return change([&](const KeptList& list) -> ChangeResult {
        HistoryRequest entry;
        entry.id = clockId();
        entry.name = name;
        entry.timestamp = nowSeconds();
        entry.config = config;
        entry.userConfig = userConfig;
        entry.path = path;
        entry.scope = scope.empty() ? kHistoryScopeLocal : scope;
        // Appended last in its file; listed where a load sorts it.
        KeptEntryPtr kept = keepEntry(entry);
        return std::optional<Change>(Change{reloadedOrder(list, kept), kept});
    });
}

Result<json::Encoded> HistoryService::DeleteEntry(const std::string& id) {
    KeptEntryPtr removed;
    auto st = change([&](const KeptList& list) -> ChangeResult {
        auto it = findEntry(list, id);
        if (it == list.end()) return Error(kHistoryEntryNotFound);
        removed = *it;
        KeptList rest;
        rest.reserve(list.size() - 1);
        rest.insert(rest.end(), list.begin(), it);
        rest.insert(rest.end(), it + 1, list.end());
        return std::optional<Change>(Change{reloadedOrder(rest, nullptr), nullptr});
    });
    if (!st) return st.error();
    return pageJsonOf(*removed);
}

Result<json::Encoded> HistoryService::SetEntryStarred(const std::string& id, bool starred) {
    KeptEntryPtr changed;
    auto st = change([&](const KeptList& list) -> ChangeResult {
        auto it = findEntry(list, id);
        if (it == list.end()) return Error(kHistoryEntryNotFound);
        auto record = recordOf(**it);
        if (!record) return record.error();
        record->starred = starred;
        changed = keepEntry(*record);
        KeptList next = list;
        next[static_cast<std::size_t>(it - list.begin())] = changed;
        return std::optional<Change>(Change{reloadedOrder(next, nullptr), nullptr});
    });
    if (!st) return st.error();
    return pageJsonOf(*changed);
}

Status HistoryService::StarEntries(const std::vector<std::string>& ids) {
    const std::unordered_set<std::string> wanted(ids.begin(), ids.end());
    return change([&](const KeptList& list) -> ChangeResult {
        KeptList next = list;
        bool any = false;
        for (auto& e : next) {
            if (e->starred || !wanted.contains(e->id)) continue;
            auto record = recordOf(*e);
            if (!record) return record.error();
            record->starred = true;
            e = keepEntry(*record);
            any = true;
        }
        if (!any) return std::optional<Change>();
        return std::optional<Change>(Change{reloadedOrder(next, nullptr), nullptr});
    });
}

Result<HistoryList> HistoryService::DeleteRequest(const std::string& id) {
    if (auto removed = DeleteEntry(id); !removed) return removed.error();
    return LoadRequests();
}

Result<HistoryList> HistoryService::SetStarred(const std::string& id, bool starred) {
    if (auto changed = SetEntryStarred(id, starred); !changed) return changed.error();
    return LoadRequests();
}

Result<HistoryList> HistoryService::ImportStarred(const std::vector<std::string>& ids) {
    if (auto st = StarEntries(ids); !st) return st.error();
    return LoadRequests();
}

std::uint64_t HistoryService::fileWrites() const {
    std::lock_guard lock(mu_);
    return writes_;
}

}  // namespace torvane
