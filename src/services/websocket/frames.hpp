// What the WebSocket service writes and emits, kept apart from the network:
// the request frame, the event values for the page and the masked forms of
// credentials for the console account.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "models/request_model.hpp"

namespace torvane {

// The request as one text frame: {"header":{...},"parameter":...,"payload":{...}}
// with sorted keys at every depth, payload texts in Base64 and one line feed
// after the closing brace.
std::string buildRequestFrame(const RequestConfig& request);

// A received data frame as the page sees it: "json" when the whole frame is
// one JSON value (re-encoded with sorted keys and numbers through doubles),
// otherwise "text" with the frame's bytes (invalid UTF-8 replaced so the
// event stays valid JSON).
struct MessageEvent {
    bool isJson = false;
    std::string json;  // the event value
};

MessageEvent messageEvent(std::string_view connectionId, std::string_view frame, std::string_view timestamp);
std::string errorEvent(std::string_view connectionId, std::string_view error, std::string_view timestamp);

// Local time in whole seconds, "2026-12-14T06:40:05+08:00" (Z for UTC).
std::string eventTimestamp(std::chrono::system_clock::time_point t);

// The console never shows a credential whole: a key keeps its first four
// characters, a secret and an authorization value show only "****", and
// empty values stay empty.
std::string maskApiKey(std::string_view key);
std::string maskApiSecret(std::string_view secret);
// `signedUrl` with the value of its authorization parameter masked; the URL
// it was signed from tells where the appended query starts.
std::string maskSignedUrl(std::string_view signedUrl, std::string_view url);
// A URL with the password of its user information ("user:password@")
// masked, as "user:****@"; any other URL unchanged.
std::string maskUrlPassword(std::string_view url);

}  // namespace torvane
