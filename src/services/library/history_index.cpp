#include "services/library/history_index.hpp"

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

bool newerFirst(const KeptEntryPtr& a, const KeptEntryPtr& b) { return a->timestamp > b->timestamp; }

void appendLowered(std::string& out, std::string_view text) {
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
    for (const auto* e : side) size += e->fileText.size() + e->fileText.size() / 16 + 4;
    json::Writer w(true);
    w.reserve(size);
    w.beginArray();
    for (const auto* e : side) w.raw(e->fileText);
    w.endArray();
    return w.take();
}

}  // namespace

bool KeptEntry::isPublic() const { return scope == kHistoryScopePublic; }

KeptEntryPtr keepEntry(const HistoryRequest& entry) {
    auto kept = std::make_shared<KeptEntry>();
    kept->id = entry.id;
    kept->timestamp = entry.timestamp;
    kept->scope = entry.scope;
    kept->starred = entry.starred;
    kept->fileText = json::toJson(entry, true);
    kept->fileText.shrink_to_fit();
    std::string& search = kept->searchText;
    appendLowered(search, entry.name);
    search.push_back(kFieldSeparator);
    appendLowered(search, entry.path);
    if (entry.config.payload) {
        for (const auto& [name, item] : *entry.config.payload) {
            search.push_back(kFieldSeparator);
            appendLowered(search, item.text);
        }
    }
    search.shrink_to_fit();
    return kept;
}

Result<KeptList> keptEntriesOf(const json::Value* document, const char* scopeWhenEmpty) {
    KeptList out;
    if (!document || document->is_null()) return out;
    if (!document->is_array()) {
        // Not a list: the decoder says so in its own words.
        std::vector<HistoryRequest> list;
        if (auto st = json::fromValue(*document, list); !st) return st.error();
        return out;
    }
    const auto& items = document->get_array();
    out.reserve(items.size());
    for (const auto& item : items) {
        HistoryRequest entry;
        if (auto st = json::fromValue(item, entry); !st) return st.error();
        if (entry.scope.empty()) entry.scope = scopeWhenEmpty;
        out.push_back(keepEntry(entry));
    }
    return out;
}

KeptList mergeKept(KeptList local, KeptList publicEntries) {
    KeptList merged = std::move(local);
    merged.reserve(merged.size() + publicEntries.size());
    std::move(publicEntries.begin(), publicEntries.end(), std::back_inserter(merged));
    std::stable_sort(merged.begin(), merged.end(), newerFirst);
    return merged;
}

Result<HistoryRequest> recordOf(const KeptEntry& entry) {
    HistoryRequest record;
    if (auto st = json::fromJson(entry.fileText, record); !st) return st.error();
    return record;
}

json::Encoded pageJsonOf(const KeptEntry& entry) { return {json::compactEncoded(entry.fileText)}; }

KeptList reloadedOrder(const KeptList& list, const KeptEntryPtr& appended) {
    KeptList local, publicEntries;
    local.reserve(list.size() + 1);
    for (const auto& e : list) (e->isPublic() ? publicEntries : local).push_back(e);
    if (appended) {
        // Last in its file, so a stable sort leaves it behind every entry of
        // its side that is as new as it or newer.
        auto& side = appended->isPublic() ? publicEntries : local;
        side.insert(std::upper_bound(side.begin(), side.end(), appended, newerFirst), appended);
    }
    // Each side is already newest first; merging keeps local entries ahead
    // of public ones of the same second, as the stable sort of a load does.
    KeptList merged;
    merged.reserve(local.size() + publicEntries.size());
    std::merge(local.begin(), local.end(), publicEntries.begin(), publicEntries.end(), std::back_inserter(merged),
               newerFirst);
    return merged;
}

std::string historyFileText(const KeptList& list, const KeptEntry* appendedLast, bool publicSide) {
    std::vector<const KeptEntry*> side;
    side.reserve(publicSide ? list.size() / 2 : list.size());
    for (const auto& e : list) {
        if (e.get() != appendedLast && e->isPublic() == publicSide) side.push_back(e.get());
    }
    if (appendedLast && appendedLast->isPublic() == publicSide) side.push_back(appendedLast);
    return fileTextOf(side);
}

json::Encoded pageJsonOf(const KeptList& list) {
    if (list.empty()) return {};
    std::string out;
    std::size_t size = 2;
    for (const auto& e : list) size += e->fileText.size();
    out.reserve(size);
    out.push_back('[');
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out.push_back(',');
        out.append(json::compactEncoded(list[i]->fileText));
    }
    out.push_back(']');
    return {std::move(out)};
}

Result<HistoryFilter> historyFilter(const std::string& scope, const std::string& query) {
    if (scope != "" && scope != kHistoryScopeLocal && scope != kHistoryScopePublic && scope != "starred") {
        return Error("unknown history scope: " + scope);
    }
    return HistoryFilter{scope, lowered(query)};
}

bool matchesFilter(const KeptEntry& entry, const HistoryFilter& filter) {
    if (filter.scope == "starred") {
        if (!entry.starred) return false;
    } else if (!filter.scope.empty() && entry.scope != filter.scope) {
        return false;
    }
    return filter.query.empty() || entry.searchText.find(filter.query) != std::string::npos;
}

KeptPage pageOf(const KeptList& list, const HistoryFilter& filter, std::size_t offset, std::size_t limit) {
    KeptPage page;
    if (filter.scope.empty() && filter.query.empty()) {
        page.total = list.size();
        const std::size_t from = std::min(offset, list.size());
        const std::size_t to = from + std::min(limit, list.size() - from);
        page.entries.assign(list.begin() + static_cast<std::ptrdiff_t>(from),
                            list.begin() + static_cast<std::ptrdiff_t>(to));
        return page;
    }
    for (const auto& e : list) {
        if (!matchesFilter(*e, filter)) continue;
        if (page.total >= offset && page.entries.size() < limit) page.entries.push_back(e);
        ++page.total;
    }
    return page;
}

}  // namespace torvane
