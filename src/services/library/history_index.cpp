/*
 * Builds and queries the in-memory form of the request history. Each record is encoded once into a
 * KeptEntry owned by a KeptPool, and a list is a vector of KeptSlot that points into the pool and
 * carries copies of the timestamp and scope flags. Loading turns each file into slots and joins
 * them with mergeKept. After a change, reloadedOrder gives the order a reload would produce and
 * historyFileText rewrites one file from the stored texts. pageOf, given a filter from
 * historyFilter, picks a page.
 */
#include "services/library/history_index.hpp"

#include <string.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "core/json.hpp"
#include "services/library/history_lists.hpp"

namespace torvane {

namespace {

// Between two fields of the search text: no typed query holds it, so none
// matches across two fields, while a field's own line feeds stay searchable.
constexpr char kFieldSeparator = '\0';

// The comparison is strictly greater-than, so entries from the same second count as equal. Stable
// sorting, upper_bound and merge therefore keep their existing order.
bool newerFirst(const KeptSlot& a, const KeptSlot& b) { return a.timestamp > b.timestamp; }

void appendLowered(std::string& out, std::string_view text) {
    // Only A to Z change. Every other byte, including those of multi-byte UTF-8 text, is copied as
    // it is, so non-ASCII letters match only in the case typed.
    for (char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
}

std::string lowered(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendLowered(out, text);
    return out;
}

std::string fileTextOf(const std::vector<const KeptEntry*>& side) {
    if (side.empty()) return "null";
    std::size_t size = 2;
    // The reserve is an estimate from each entry's text plus a margin; for example, a 160-byte
    // entry counts 160 + 10 + 4 = 174.
    for (const auto* e : side) size += e->fileText.size() + e->fileText.size() / 16 + 4;
    json::Writer w(true);
    w.reserve(size);
    w.beginArray();
    for (const auto* e : side) w.raw(e->fileText);
    w.endArray();
    return w.take();
}

}  // namespace

std::size_t KeptEntry::bytes() const {
    // Capacities are counted rather than sizes, so the total reflects memory held. keepEntry
    // shrinks its strings to keep the two close.
    return sizeof(KeptEntry) + id.capacity() + scope.capacity() + fileText.capacity() + searchText.capacity();
}

KeptEntry keepEntry(const HistoryRequest& record) {
    KeptEntry kept;
    kept.id = record.id;
    kept.scope = record.scope;
    kept.fileText = json::toJson(record, true);
    kept.fileText.shrink_to_fit();
    std::string& search = kept.searchText;
    appendLowered(search, record.name);
    search.push_back(kFieldSeparator);
    appendLowered(search, record.path);
    if (record.config.payload) {
        for (const auto& [name, item] : *record.config.payload) {
            search.push_back(kFieldSeparator);
            appendLowered(search, item.text);
        }
    }
    search.shrink_to_fit();
    return kept;
}

Result<HistoryRequest> recordOf(const KeptEntry& entry) {
    HistoryRequest record;
    if (auto st = json::fromJson(entry.fileText, record); !st) return st.error();
    return record;
}

json::Encoded pageJsonOf(const KeptEntry& entry) { return {json::compactEncoded(entry.fileText)}; }

const KeptEntry* KeptPool::add(KeptEntry entry) {
    // Each entry has its own allocation, so pointers already handed out stay valid as entries_
    // grows.
    entries_.push_back(std::make_unique<const KeptEntry>(std::move(entry)));
    bytes_ += entries_.back()->bytes();
    return entries_.back().get();
}

// Both limits must be passed. With the default 8 MiB floor, 10 MiB retired out of 30 MiB held is
// worth compacting (40 > 30); out of 50 MiB it is not.
bool KeptPool::worthCompacting() const { return retiredBytes_ > compactAboveBytes_ && retiredBytes_ * 4 > bytes_; }

KeptSlot slotOf(const KeptEntry* entry, const HistoryRequest& record) {
    return KeptSlot{entry, record.timestamp, record.scope == kHistoryScopePublic, record.scope == kHistoryScopeLocal,
                    record.starred};
}

Result<std::vector<KeptSlot>> keptEntriesOf(const json::Value* document, const char* scopeWhenEmpty, KeptPool& pool) {
    std::vector<KeptSlot> out;
    if (!document || document->is_null()) return out;
    if (!document->is_array()) {
        // Not a list: the decoder says so in its own words.
        std::vector<HistoryRequest> list;
        if (auto st = json::fromValue(*document, list); !st) return st.error();
        // This is reached only if the decoder accepts a value that is not an array; the file then
        // counts as empty.
        return out;
    }
    const auto& items = document->get_array();
    out.reserve(items.size());
    for (const auto& item : items) {
        HistoryRequest record;
        if (auto st = json::fromValue(item, record); !st) return st.error();
        // The scope is filled in before keepEntry because the entry stores it and slotOf derives
        // the flags from it.
        if (record.scope.empty()) record.scope = scopeWhenEmpty;
        out.push_back(slotOf(pool.add(keepEntry(record)), record));
    }
    return out;
}

std::vector<KeptSlot> mergeKept(std::vector<KeptSlot> local, std::vector<KeptSlot> publicEntries) {
    std::vector<KeptSlot> merged = std::move(local);
    merged.insert(merged.end(), publicEntries.begin(), publicEntries.end());
    // Local entries come first in the input, so within one second the stable sort keeps local
    // entries ahead of public ones, each in file order.
    std::stable_sort(merged.begin(), merged.end(), newerFirst);
    return merged;
}

std::vector<KeptSlot> reloadedOrder(const std::vector<KeptSlot>& list, const KeptSlot* appended) {
    std::vector<KeptSlot> local, publicEntries;
    local.reserve(list.size() + 1);
    for (const auto& slot : list) (slot.isPublic ? publicEntries : local).push_back(slot);
    if (appended) {
        // Last in its file, so a stable sort leaves it behind every entry of
        // its side that is as new as it or newer.
        auto& side = appended->isPublic ? publicEntries : local;
        // For example, a local side of 5, 3 plus an appended local entry at 3 becomes 5, 3, 3,
        // with the new entry last.
        side.insert(std::upper_bound(side.begin(), side.end(), *appended, newerFirst), *appended);
    }
    // Each side is already newest first; merging keeps local entries ahead
    // of public ones of the same second, as the stable sort of a load does.
    std::vector<KeptSlot> merged;
    merged.reserve(local.size() + publicEntries.size());
    std::merge(local.begin(), local.end(), publicEntries.begin(), publicEntries.end(), std::back_inserter(merged),
               newerFirst);
    return merged;
}

std::string historyFileText(const std::vector<KeptSlot>& list, const KeptEntry* appendedLast, bool publicSide) {
    std::vector<const KeptEntry*> side;
    side.reserve(list.size());
    bool appendedHere = false;
    for (const auto& slot : list) {
        if (slot.isPublic != publicSide) continue;
        // The appended entry is skipped where it stands and written after the rest of its side,
        // which is where a new entry sits in its file.
        if (slot.entry == appendedLast) {
            appendedHere = true;
        } else {
            side.push_back(slot.entry);
        }
    }
    if (appendedHere) side.push_back(appendedLast);
    return fileTextOf(side);
}

json::Encoded pageJsonOf(const std::vector<KeptSlot>& list) {
    if (list.empty()) return {};
    std::string out;
    std::size_t size = 2;
    for (const auto& slot : list) size += slot.entry->fileText.size();
    out.reserve(size);
    out.push_back('[');
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out.push_back(',');
        out.append(json::compactEncoded(list[i].entry->fileText));
    }
    out.push_back(']');
    return {std::move(out)};
}

Result<HistoryFilter> historyFilter(const std::string& scope, const std::string& query) {
    // The empty scope means all entries. Any other value outside the four names is refused here
    // rather than matching nothing.
    if (scope != "" && scope != kHistoryScopeLocal && scope != kHistoryScopePublic && scope != "starred") {
        return Error("unknown history scope: " + scope);
    }
    // The query is lowered once, so matching is a plain byte search of the already lowered
    // searchText.
    return HistoryFilter{scope, lowered(query)};
}

KeptPage pageOf(const std::vector<KeptSlot>& list, const HistoryFilter& filter, std::size_t offset, std::size_t limit) {
    KeptPage page;
    const bool local = filter.scope == kHistoryScopeLocal, pub = filter.scope == kHistoryScopePublic,
               starred = filter.scope == "starred";
    auto inScope = [&](const KeptSlot& s) {
        return filter.scope.empty() || (local && s.isLocal) || (pub && s.isPublic) || (starred && s.starred);
    };
    auto matches = [&](const KeptSlot& s) {
        if (!inScope(s)) return false;
        if (filter.query.empty()) return true;
        // glibc's memmem compares many bytes at a time: about twice as fast
        // here as a Boyer-Moore-Horspool walk.
        const std::string& text = s.entry->searchText;
        return ::memmem(text.data(), text.size(), filter.query.data(), filter.query.size()) != nullptr;
    };
    // With no filter every slot passes, so the total is the list size and the page is a direct
    // slice, with no walk over the rest. An offset past the end gives an empty page.
    if (filter.scope.empty() && filter.query.empty()) {
        page.total = list.size();
        for (std::size_t i = offset; i < list.size() && page.entries.size() < limit; ++i) {
            page.entries.push_back(list[i].entry);
        }
        return page;
    }
    for (const auto& slot : list) {
        if (!matches(slot)) continue;
        // Every match counts toward the total, but only matches from position offset on are kept,
        // up to limit. With offset 20 and limit 10, the 21st to 30th matches are kept.
        if (page.total >= offset && page.entries.size() < limit) page.entries.push_back(slot.entry);
        ++page.total;
    }
    return page;
}

}  // namespace torvane
