// Small records shaped like the documents the services keep, used to drive the
// store through its typed entry points.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"

namespace storetest {

using namespace torvane;

struct Entry {
    std::string id;
    std::string name;
    std::int64_t timestamp = 0;
    std::map<std::string, json::Value> headers;
    std::optional<std::vector<std::string>> tags;
    bool starred = false;

    bool operator==(const Entry&) const = default;
};

inline auto describe(Entry*) {
    return json::record<Entry>("Entry", json::field("id", &Entry::id), json::field("name", &Entry::name),
                               json::field("timestamp", &Entry::timestamp), json::field("headers", &Entry::headers),
                               json::field("tags", &Entry::tags),
                               json::field("starred", &Entry::starred, json::omitEmpty));
}

// `count` entries whose every text depends on `version`, so that a document
// read back can be traced to the one save that wrote it.
inline std::vector<Entry> makeEntries(std::size_t count, std::uint64_t version) {
    std::vector<Entry> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        Entry e;
        e.id = std::to_string(1700000000000000000ULL + version * 100000 + i);
        e.name = "request " + std::to_string(i) + " of version " + std::to_string(version) + " <" +
                 std::string(64, static_cast<char>('a' + (version + i) % 26)) + ">";
        e.timestamp = static_cast<std::int64_t>(1700000000 + version);
        e.headers["app_id"] = json::Value("app" + std::to_string(version));
        e.headers["status"] = json::Value(3.0);
        e.headers["uid"] = json::Value("user & co");
        if (i % 3 != 0) e.tags = std::vector<std::string>{"v" + std::to_string(version), "t" + std::to_string(i)};
        e.starred = i % 5 == 0;
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace storetest
