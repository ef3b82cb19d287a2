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

struct KeptEntry {
    std::string id;
    std::int64_t timestamp = 0;
    std::string scope;
    bool starred = false;
    // The entry encoded as in its file (indented from depth 0).
    std::string fileText;
    // The name, the URL and the payload texts, with ASCII letters in lower
    // case: what a search looks through.
    std::string searchText;

    bool isPublic() const;
};

// Entries are shared between the current list and the snapshots that a
// write or a page is still reading, and never change once made.
using KeptEntryPtr = std::shared_ptr<const KeptEntry>;

// The merged list, newest first, in the order in which loading the two
// files gives it.
using KeptList = std::vector<KeptEntryPtr>;

// An entry as it is kept. Its scope must already be set.
KeptEntryPtr keepEntry(const HistoryRequest& entry);

// The entries of one history file as it was read (none when it does not
// exist or holds null); an entry without a scope gets `scopeWhenEmpty`, the
// scope of its file. Fails as decoding the list would.
Result<KeptList> keptEntriesOf(const json::Value* document, const char* scopeWhenEmpty);

// The two files' entries as one list, as loading gives it: the local ones,
// then the public ones, each in file order, sorted newer first by a stable
// sort.
KeptList mergeKept(KeptList local, KeptList publicEntries);

// The record back from its text.
Result<HistoryRequest> recordOf(const KeptEntry& entry);

// The entry as the page receives it: the compact JSON of the record.
json::Encoded pageJsonOf(const KeptEntry& entry);

// The merged list that loading the files gives once `list` (newest first,
// as loading gave it) was saved with `appended` added after its last entry,
// as a new entry is: each side keeps the order of `list`, and the two are
// merged newer first, local before public within one second. `appended` may
// be null.
KeptList reloadedOrder(const KeptList& list, const KeptEntryPtr& appended);

// One of the two files for `list`: the public one holds the entries whose
// scope is "public", the local one all others, each in the order of `list`
// except that `appendedLast` (when not null) goes after the others of its
// side. A side with no entries is null. One side at a time, so that a write
// holds no more than one file's text besides the entries.
std::string historyFileText(const KeptList& list, const KeptEntry* appendedLast, bool publicSide);

// The list as the page receives it: null when empty.
json::Encoded pageJsonOf(const KeptList& list);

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

bool matchesFilter(const KeptEntry& entry, const HistoryFilter& filter);

struct KeptPage {
    std::size_t total = 0;  // entries that pass the filter
    KeptList entries;       // those from `offset` on, at most `limit` of them
};

KeptPage pageOf(const KeptList& list, const HistoryFilter& filter, std::size_t offset, std::size_t limit);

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
