// Signing of the connection URL. The dialogue service authenticates a
// WebSocket connection by three query parameters: the host, the current date
// and an authorization value carrying the API key and an HMAC-SHA256
// signature made with the API secret over host, date and request line.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/json_record.hpp"

namespace torvane {

// The URL to connect to: `url` followed by "?authorization=...&date=...&host=...".
// Never fails: a URL that does not parse, or an empty key and secret, come
// back unchanged and the connection then goes ahead unsigned.
std::string AssembleAuthUrl(std::string_view method, std::string_view url, std::string_view apiKey,
                            std::string_view apiSecret);

// The same, signed at the given time, so the result can be checked exactly.
std::string AssembleAuthUrlAt(std::string_view method, std::string_view url, std::string_view apiKey,
                              std::string_view apiSecret, std::chrono::system_clock::time_point now);

// Every step of a signing, for the user to compare with what the service
// expects: the host and date signed, the request line, the three signed
// lines, the decoded authorization (key and signature, never the secret) and
// the final URL. `unsigned_` when both credentials are empty; `error` names
// why a URL that does not parse is sent as it is.
struct SignedUrlInspection {
    std::string host;
    std::string date;
    std::string requestLine;
    std::string signedText;
    std::string authorization;
    std::string url;
    bool unsigned_ = false;
    std::string error;
};

inline auto describe(SignedUrlInspection*) {
    return json::record<SignedUrlInspection>(
        "SignedUrlInspection", json::field("host", &SignedUrlInspection::host),
        json::field("date", &SignedUrlInspection::date), json::field("requestLine", &SignedUrlInspection::requestLine),
        json::field("signedText", &SignedUrlInspection::signedText),
        json::field("authorization", &SignedUrlInspection::authorization),
        json::field("url", &SignedUrlInspection::url), json::field("unsigned", &SignedUrlInspection::unsigned_),
        json::field("error", &SignedUrlInspection::error, json::omitEmpty));
}

// The signing of AssembleAuthUrlAt, step by step.
SignedUrlInspection InspectSignedUrlAt(std::string_view method, std::string_view url, std::string_view apiKey,
                                       std::string_view apiSecret, std::chrono::system_clock::time_point now);

// The signature of `text` keyed with `secret`, in standard Base64. The
// service knows only HMAC-SHA256, whatever `algorithm` names.
std::string hmacWithShaToBase64(std::string_view algorithm, std::string_view text, std::string_view secret);

// "Sun, 13 Dec 2026 22:40:05 UTC": the date the signature covers, in English
// whatever the process locale.
std::string formatAuthDate(std::chrono::system_clock::time_point t);

}  // namespace torvane
