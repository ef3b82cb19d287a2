#include "services/library/history_service.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <unordered_set>
#include <utility>

#include "core/clock.hpp"

namespace torvane {

namespace {

// What a change makes of the list (and, for a new entry, that entry), or
// nothing when it changes nothing.
struct Change {
    std::vector<KeptSlot> slots;
    const KeptEntry* appended = nullptr;
};
using ChangeResult = Result<std::optional<Change>>;

std::vector<KeptSlot>::const_iterator findEntry(const KeptList& list, const std::string& id) {
    return std::find_if(list.slots.begin(), list.slots.end(), [&](const KeptSlot& s) { return s.entry->id == id; });
}

// The list with the slot at `at` replaced by `slot`, or left out when
// `slot` is null.
std::vector<KeptSlot> withSlot(const std::vector<KeptSlot>& slots, std::vector<KeptSlot>::const_iterator at,
                               const KeptSlot* slot) {
    std::vector<KeptSlot> out;
    out.reserve(slots.size());
    out.insert(out.end(), slots.begin(), at);
    if (slot) out.push_back(*slot);
    out.insert(out.end(), at + 1, slots.end());
    return out;
}

}  // namespace

Result<std::vector<KeptSlot>> HistoryService::readSide(const char* key, const char* scopeWhenEmpty, FileStamp& stamp,
                                                       KeptPool& pool) const {
    // The parsed document is gone again when this returns: only the kept
    // entries stay.
    auto document = store_.readValue(key, &stamp);
    if (!document) return document.error();
    return keptEntriesOf(document->has_value() ? &**document : nullptr, scopeWhenEmpty, pool);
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
    pool_.reset();
    appendedLast_ = nullptr;
    auto pool = std::make_shared<KeptPool>(compactAboveBytes_);
    FileStamp localStamp, publicStamp;
    auto local = readSide(kHistoryLocalKey, kHistoryScopeLocal, localStamp, *pool);
    if (!local) return local.error();
    auto publicEntries = readSide(kHistoryPublicKey, kHistoryScopePublic, publicStamp, *pool);
    if (!publicEntries) return publicEntries.error();
    list_ = std::make_shared<const KeptList>(
        KeptList{mergeKept(std::move(local).value(), std::move(publicEntries).value()), pool});
    pool_ = std::move(pool);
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
        const KeptEntry* appended = appendedLast_;
        lock.unlock();
        FileStamp localStamp, publicStamp;
        Status st = store_.saveDocument(kHistoryLocalKey, historyFileText(list->slots, appended, false), &localStamp);
        // The public file is left alone when the local one could not be
        // written, so a failed change never reaches only half of the history.
        if (st) {
            st = store_.saveDocument(kHistoryPublicKey, historyFileText(list->slots, appended, true), &publicStamp);
        }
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
            pool_.reset();
            appendedLast_ = nullptr;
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
    ChangeResult made = make(*list_, *pool_);
    if (!made) return made.error();
    if (!made->has_value()) return {};
    Change& next = **made;
    // Only the entry that the latest change added stands last in its file;
    // any other change rewrites the files in list order.
    appendedLast_ = next.appended;
    if (pool_->worthCompacting()) {
        // Entries that only earlier lists show go: the current ones move to
        // a new pool, and the old one lives on while a write or a page still
        // reads a list made from it.
        auto compacted = pool_->fresh();
        for (auto& slot : next.slots) {
            const KeptEntry* moved = compacted->add(*slot.entry);
            if (slot.entry == appendedLast_) appendedLast_ = moved;
            slot.entry = moved;
        }
        pool_ = std::move(compacted);
    }
    list_ = std::make_shared<const KeptList>(KeptList{std::move(next.slots), pool_});
    auto ticket = std::make_shared<Ticket>();
    pending_.push_back(ticket);
    return waitForWrite(lock, ticket);
}

Result<HistoryList> HistoryService::LoadRequests() {
    auto list = writtenList();
    if (!list) return list.error();
    std::vector<HistoryRequest> records;
    records.reserve((*list)->slots.size());
    for (const auto& slot : (*list)->slots) {
        auto record = recordOf(*slot.entry);
        if (!record) return record.error();
        records.push_back(std::move(record).value());
    }
    return asHistoryList(std::move(records));
}

Result<json::Encoded> HistoryService::LoadRequestsJson() {
    auto list = writtenList();
    if (!list) return list.error();
    return pageJsonOf((*list)->slots);
}

Result<HistoryPage> HistoryService::GetPage(const std::string& scope, std::int64_t offset, std::int64_t limit,
                                            const std::string& query) {
    auto filter = historyFilter(scope, query);
    if (!filter) return filter.error();
    auto list = writtenList();
    if (!list) return list.error();
    // Searched outside the lock: the list is a snapshot that no change
    // touches, and it keeps its entries alive.
    KeptPage kept = pageOf((*list)->slots, *filter, static_cast<std::size_t>(std::max<std::int64_t>(offset, 0)),
                           static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)));
    HistoryPage page;
    page.total = static_cast<std::int64_t>(kept.total);
    page.entries.reserve(kept.entries.size());
    for (const auto* e : kept.entries) page.entries.push_back(pageJsonOf(*e));
    return page;
}

Status HistoryService::SaveRequest(const std::string& name, const RequestConfig& config, const SystemConfig& userConfig,
                                   const std::string& path, const std::string& scope, const std::string& environment) {
    return change([&](const KeptList& list, KeptPool& pool) -> ChangeResult {
        HistoryRequest record;
        record.id = clockId();
        record.name = name;
        record.timestamp = nowSeconds();
        record.config = config;
        record.userConfig = userConfig;
        record.path = path;
        record.scope = scope.empty() ? kHistoryScopeLocal : scope;
        record.environment = environment;
        // Appended last in its file; listed where a load sorts it.
        const KeptSlot slot = slotOf(pool.add(keepEntry(record)), record);
        return std::optional<Change>(Change{reloadedOrder(list.slots, &slot), slot.entry});
    });
}

Result<json::Encoded> HistoryService::DeleteEntry(const std::string& id) {
    json::Encoded answer;
    auto st = change([&](const KeptList& list, KeptPool& pool) -> ChangeResult {
        auto it = findEntry(list, id);
        if (it == list.slots.end()) return Error(kHistoryEntryNotFound);
        answer = pageJsonOf(*it->entry);
        pool.retire(it->entry);
        return std::optional<Change>(Change{reloadedOrder(withSlot(list.slots, it, nullptr), nullptr)});
    });
    if (!st) return st.error();
    return answer;
}

Result<json::Encoded> HistoryService::SetEntryStarred(const std::string& id, bool starred) {
    json::Encoded answer;
    auto st = change([&](const KeptList& list, KeptPool& pool) -> ChangeResult {
        auto it = findEntry(list, id);
        if (it == list.slots.end()) return Error(kHistoryEntryNotFound);
        auto record = recordOf(*it->entry);
        if (!record) return record.error();
        record->starred = starred;
        const KeptSlot slot = slotOf(pool.add(keepEntry(*record)), *record);
        answer = pageJsonOf(*slot.entry);
        pool.retire(it->entry);
        return std::optional<Change>(Change{reloadedOrder(withSlot(list.slots, it, &slot), nullptr)});
    });
    if (!st) return st.error();
    return answer;
}

Status HistoryService::StarEntries(const std::vector<std::string>& ids) {
    const std::unordered_set<std::string> wanted(ids.begin(), ids.end());
    return change([&](const KeptList& list, KeptPool& pool) -> ChangeResult {
        std::vector<KeptSlot> next = list.slots;
        bool any = false;
        for (auto& slot : next) {
            if (slot.starred || !wanted.contains(slot.entry->id)) continue;
            auto record = recordOf(*slot.entry);
            if (!record) return record.error();
            record->starred = true;
            pool.retire(slot.entry);
            slot = slotOf(pool.add(keepEntry(*record)), *record);
            any = true;
        }
        if (!any) return std::optional<Change>();
        return std::optional<Change>(Change{reloadedOrder(next, nullptr)});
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
