// The history as the service keeps it between calls: each entry once encoded
// as its file holds it, beside the few fields that ordering, paging and
// searching read. Rewriting a file is then a copy of bytes rather than an
// encoding of every entry, and the whole costs about the files' size in
// memory. These functions do no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"
#include "core/result.hpp"
#include "models/library_records.hpp"

namespace torvane {

// A pool is compacted once what it keeps for no current list is a quarter
// of what it holds, and at least this much.
inline constexpr std::size_t kKeptPoolCompactAboveBytes = 8u << 20;

// One entry, never changed once made: a change makes a new one.
struct KeptEntry {
    std::string id;
    std::string scope;
    // The entry encoded as in its file (indented from depth 0).
    std::string fileText;
    // The name, the URL and the payload texts, with ASCII letters in lower
    // case: what a search looks through.
    std::string searchText;

    std::size_t bytes() const;
};

// An entry as `record` holds it. Its scope must already be set.
KeptEntry keepEntry(const HistoryRequest& record);

// The record back from its text.
Result<HistoryRequest> recordOf(const KeptEntry& entry);

// The entry as the page receives it: the compact JSON of the record.
json::Encoded pageJsonOf(const KeptEntry& entry);

// Owns the entries of the lists made from it. Lists hold plain pointers into
// it (a change copies a list of 50,000 entries in well under a millisecond,
// where shared ownership of each entry would touch every entry), and each
// list keeps its pool alive, so an entry outlives every list that shows it.
// Entries that no list made since shows any more stay until the pool is
// replaced by a compacted one.
class KeptPool {
public:
    // Below `compactAboveBytes` retired, compacting is never worth it.
    explicit KeptPool(std::size_t compactAboveBytes = kKeptPoolCompactAboveBytes)
        : compactAboveBytes_(compactAboveBytes) {}

    // Adds an entry. Only the service adds, under its lock; lists made
    // earlier never see the new entry.
    const KeptEntry* add(KeptEntry entry);
    // Counts an entry that the current list no longer shows.
    void retire(const KeptEntry* entry) { retiredBytes_ += entry->bytes(); }
    // Whether enough is retired that a compacted copy is worth its cost.
    bool worthCompacting() const;
    // An empty pool that compacts as this one does.
    std::shared_ptr<KeptPool> fresh() const { return std::make_shared<KeptPool>(compactAboveBytes_); }

private:
    std::vector<std::unique_ptr<const KeptEntry>> entries_;
    std::size_t bytes_ = 0;
    std::size_t retiredBytes_ = 0;
    std::size_t compactAboveBytes_;
};

// One entry's place in a list, with what ordering and scopes read, so that
// walking a list does not visit the entries themselves.
struct KeptSlot {
    const KeptEntry* entry = nullptr;
    std::int64_t timestamp = 0;
    bool isPublic = false;  // scope "public": lives in the public file
    bool isLocal = false;   // scope "local"
    bool starred = false;
};

KeptSlot slotOf(const KeptEntry* entry, const HistoryRequest& record);

// The merged list, newest first, in the order in which loading the two
// files gives it, and the pool that keeps its entries alive.
struct KeptList {
    std::vector<KeptSlot> slots;
    std::shared_ptr<const KeptPool> pool;
};

// The entries of one history file as it was read (none when it does not
// exist or holds null), added to `pool`; an entry without a scope gets
// `scopeWhenEmpty`, the scope of its file. Fails as decoding the list would.
Result<std::vector<KeptSlot>> keptEntriesOf(const json::Value* document, const char* scopeWhenEmpty, KeptPool& pool);

// The two files' entries as one list, as loading gives it: the local ones,
// then the public ones, each in file order, sorted newer first by a stable
// sort.
std::vector<KeptSlot> mergeKept(std::vector<KeptSlot> local, std::vector<KeptSlot> publicEntries);

// The merged list that loading the files gives once `list` (newest first,
// as loading gave it) was saved with `appended` added after its last entry,
// as a new entry is: each side keeps the order of `list`, and the two are
// merged newer first, local before public within one second. `appended` may
// be null.
std::vector<KeptSlot> reloadedOrder(const std::vector<KeptSlot>& list, const KeptSlot* appended);

// One of the two files for `list`: the public one holds the entries whose
// scope is "public", the local one all others, each in the order of `list`
// except that `appendedLast` (when not null) goes after the others of its
// side. A side with no entries is null. One side at a time, so that a write
// holds no more than one file's text besides the entries.
std::string historyFileText(const std::vector<KeptSlot>& list, const KeptEntry* appendedLast, bool publicSide);

// The list as the page receives it: null when empty.
json::Encoded pageJsonOf(const std::vector<KeptSlot>& list);

// Which entries a page of the history shows: a scope ("" for all, "local",
// "public" or "starred") and a search text, matched in names, URLs and
// payload texts without regard to the case of ASCII letters.
struct HistoryFilter {
    std::string scope;
    std::string query;
};

// The filter for a scope text, or an error naming a scope that is none of
// the four.
Result<HistoryFilter> historyFilter(const std::string& scope, const std::string& query);

struct KeptPage {
    std::size_t total = 0;                  // entries that pass the filter
    std::vector<const KeptEntry*> entries;  // those from `offset` on, at most `limit` of them
};

KeptPage pageOf(const std::vector<KeptSlot>& list, const HistoryFilter& filter, std::size_t offset, std::size_t limit);

// One page of the history as the page receives it.
struct HistoryPage {
    std::int64_t total = 0;
    std::vector<json::Encoded> entries;
};

inline auto describe(HistoryPage*) {
    return json::record<HistoryPage>("HistoryPage", json::field("total", &HistoryPage::total),
                                     json::field("entries", &HistoryPage::entries));
}

}  // namespace torvane
