// The history is kept in two files, local and public, but shown and changed
// as one list, newest first. These functions turn the two stored lists into
// the one list and back; they do no I/O.
#pragma once

#include <optional>
#include <vector>

#include "models/library_records.hpp"

namespace torvane {

inline constexpr const char* kHistoryScopeLocal = "local";
inline constexpr const char* kHistoryScopePublic = "public";

// A list that may be absent: the page and the files tell null from [].
using HistoryList = std::optional<std::vector<HistoryRequest>>;

// Entries without a scope take the scope of the file they came from; the
// local entries come before the public ones, each in file order, and then a
// stable sort puts newer timestamps first, so entries of the same second
// keep that order.
std::vector<HistoryRequest> mergeHistory(std::vector<HistoryRequest> local, std::vector<HistoryRequest> publicEntries);

struct HistoryFiles {
    HistoryList local;
    HistoryList publicEntries;
};

// Entries whose scope is exactly "public" go to the public file, all others
// to the local one (an empty scope becoming "local"), both in the order of
// `merged`. A side with no entries is absent, so its file holds null.
HistoryFiles splitHistory(std::vector<HistoryRequest> merged);

// The list as the page receives it: absent when there are no entries.
HistoryList asHistoryList(std::vector<HistoryRequest> merged);

}  // namespace torvane
