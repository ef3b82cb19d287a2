// A request to the dialogue service and the credentials it is signed with.
// These records cross the bridge and live in the library files, so their
// JSON keys and field order are part of the page's and the files' format.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/json_record.hpp"

namespace torvane {

// One payload service of a request. Text is kept plain here; it is turned
// into Base64 only when the request frame is written.
struct PayloadItem {
    std::string compress;
    std::string format;
    std::string text;
    std::string encoding;
    // A whole number: 3.5 or "3" from the page fail to decode, so the call
    // carrying them fails before any method runs.
    std::int64_t status = 0;
};

inline auto describe(PayloadItem*) {
    return json::record<PayloadItem>(
        "PayloadItem", json::field("compress", &PayloadItem::compress), json::field("format", &PayloadItem::format),
        json::field("text", &PayloadItem::text), json::field("encoding", &PayloadItem::encoding),
        json::field("status", &PayloadItem::status));
}

// Header and parameter values are free-form JSON. Each map is optional
// because an absent map (null) and an empty one ({}) are written differently
// and the request frame treats them differently.
using JsonMap = std::map<std::string, json::Value>;

struct RequestConfig {
    std::optional<JsonMap> headers;
    std::optional<JsonMap> parameters;
    std::optional<std::map<std::string, PayloadItem>> payload;
};

inline auto describe(RequestConfig*) {
    return json::record<RequestConfig>("RequestConfig", json::field("headers", &RequestConfig::headers),
                                       json::field("parameters", &RequestConfig::parameters),
                                       json::field("payload", &RequestConfig::payload));
}

// The credentials of a request: the application id goes into the request's
// headers, the key and secret sign the connection URL.
struct SystemConfig {
    std::string appID;
    std::string apiKey;
    std::string apiSecret;
};

inline auto describe(SystemConfig*) {
    return json::record<SystemConfig>("SystemConfig", json::field("appID", &SystemConfig::appID),
                                      json::field("apiKey", &SystemConfig::apiKey),
                                      json::field("apiSecret", &SystemConfig::apiSecret));
}

}  // namespace torvane
