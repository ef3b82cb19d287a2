// The records of the request library (history, collections, saved
// credentials, endpoint options) and of a request rebuilt from the service's
// log. They are stored in the data files and exchanged with the page as JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"
#include "models/request_model.hpp"
#include "models/run_checks.hpp"

namespace torvane {

// One history entry. Scope, starred and environment are left out of the
// JSON when empty, so entries saved before any of them existed read back
// and save unchanged.
struct HistoryRequest {
    std::string id;  // clock id at creation
    std::string name;
    std::int64_t timestamp = 0;  // seconds since the Unix epoch
    RequestConfig config;
    SystemConfig userConfig;
    std::string path;   // the endpoint URL, unsigned
    std::string scope;  // "local" or "public"
    bool starred = false;
    // The id of the environment that was active when it was sent. The
    // request keeps its {{references}}, so opening it later uses the values
    // in force then, and no secret value is kept here.
    std::string environment;
};

inline auto describe(HistoryRequest*) {
    return json::record<HistoryRequest>(
        "HistoryRequest", json::field("id", &HistoryRequest::id), json::field("name", &HistoryRequest::name),
        json::field("timestamp", &HistoryRequest::timestamp), json::field("config", &HistoryRequest::config),
        json::field("userConfig", &HistoryRequest::userConfig), json::field("path", &HistoryRequest::path),
        json::field("scope", &HistoryRequest::scope, json::omitEmpty),
        json::field("starred", &HistoryRequest::starred, json::omitEmpty),
        json::field("environment", &HistoryRequest::environment, json::omitEmpty));
}

// The request kept in a request node of the collections tree, with the id
// of the environment it was saved under (left out when none was active) and
// what a run checks in its replies: its expectations, the frame that ends
// it and its own time limit. Each is left out when empty, so files written
// before they existed load and save unchanged.
struct CollectionRecord {
    std::string path;
    RequestConfig config;
    SystemConfig systemConfig;
    std::string environment;
    std::vector<Expectation> expect;
    std::optional<EndCondition> end;
    std::int64_t timeoutMs = 0;
};

inline auto describe(CollectionRecord*) {
    return json::record<CollectionRecord>(
        "CollectionRecord", json::field("path", &CollectionRecord::path),
        json::field("config", &CollectionRecord::config), json::field("systemConfig", &CollectionRecord::systemConfig),
        json::field("environment", &CollectionRecord::environment, json::omitEmpty),
        json::field("expect", &CollectionRecord::expect, json::omitEmpty),
        json::field("end", &CollectionRecord::end, json::omitEmpty),
        json::field("timeoutMs", &CollectionRecord::timeoutMs, json::omitEmpty));
}

inline constexpr const char* kCollectionFolder = "folder";
inline constexpr const char* kCollectionRequest = "request";

// A node of the collections tree: a folder with children in order, or a
// request with its saved request. An empty children list and a missing
// request are both left out of the JSON.
struct CollectionNode {
    std::string id;
    std::string name;
    std::string type;  // kCollectionFolder or kCollectionRequest
    std::vector<CollectionNode> children;
    std::optional<CollectionRecord> request;
    std::int64_t createdAt = 0;  // seconds since the Unix epoch
    std::int64_t updatedAt = 0;
};

inline auto describe(CollectionNode*) {
    return json::record<CollectionNode>(
        "CollectionNode", json::field("id", &CollectionNode::id), json::field("name", &CollectionNode::name),
        json::field("type", &CollectionNode::type), json::field("children", &CollectionNode::children, json::omitEmpty),
        json::field("request", &CollectionNode::request, json::omitEmpty),
        json::field("createdAt", &CollectionNode::createdAt), json::field("updatedAt", &CollectionNode::updatedAt));
}

// What the page sends to save a request into a folder, with the checks
// written for it in the editor.
struct CollectionRequestPayload {
    std::string name;
    std::string path;
    RequestConfig config;
    SystemConfig systemConfig;
    std::string environment;
    std::vector<Expectation> expect;
    std::optional<EndCondition> end;
    std::int64_t timeoutMs = 0;
};

inline auto describe(CollectionRequestPayload*) {
    return json::record<CollectionRequestPayload>(
        "CollectionRequestPayload", json::field("name", &CollectionRequestPayload::name),
        json::field("path", &CollectionRequestPayload::path), json::field("config", &CollectionRequestPayload::config),
        json::field("systemConfig", &CollectionRequestPayload::systemConfig),
        json::field("environment", &CollectionRequestPayload::environment, json::omitEmpty),
        json::field("expect", &CollectionRequestPayload::expect, json::omitEmpty),
        json::field("end", &CollectionRequestPayload::end, json::omitEmpty),
        json::field("timeoutMs", &CollectionRequestPayload::timeoutMs, json::omitEmpty));
}

// One saved credential set.
struct ConfigItem {
    std::string id;  // clock id at creation
    std::string name;
    std::int64_t timestamp = 0;  // seconds since the Unix epoch
    SystemConfig config;
};

inline auto describe(ConfigItem*) {
    return json::record<ConfigItem>(
        "ConfigItem", json::field("id", &ConfigItem::id), json::field("name", &ConfigItem::name),
        json::field("timestamp", &ConfigItem::timestamp), json::field("config", &ConfigItem::config));
}

// One endpoint choice: a label and an unsigned WebSocket URL.
struct PathOption {
    std::string label;
    std::string url;
};

inline auto describe(PathOption*) {
    return json::record<PathOption>("PathOption", json::field("label", &PathOption::label),
                                    json::field("url", &PathOption::url));
}

// A request rebuilt from the service's log under its session id.
struct ReplayRequest {
    std::string sid;
    std::string title;
    RequestConfig config;
    SystemConfig systemConfig;
};

inline auto describe(ReplayRequest*) {
    return json::record<ReplayRequest>(
        "ReplayRequest", json::field("sid", &ReplayRequest::sid), json::field("title", &ReplayRequest::title),
        json::field("config", &ReplayRequest::config), json::field("systemConfig", &ReplayRequest::systemConfig));
}

}  // namespace torvane
