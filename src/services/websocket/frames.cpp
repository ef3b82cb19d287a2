/*
 * Builds the JSON the WebSocket service sends and emits, and the masked credential strings the
 * console shows. Each builder writes keys in sorted order by hand through json::Writer, so its
 * output is stable byte for byte; buildRequestFrame is the only one that adds a trailing line
 * feed. The masking functions work on the raw strings by position, without a full URL parse.
 */
#include "services/websocket/frames.hpp"

#include <algorithm>
#include <vector>

#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"

namespace torvane {

// Absent headers still give an empty "header" object, absent parameters give null, and an absent
// payload gives an empty object, so the frame's shape never changes.
std::string buildRequestFrame(const RequestConfig& request) {
    json::Writer w;
    w.beginObject();
    w.key("header");
    w.beginObject();
    if (request.headers) {
        for (const auto& [name, value] : *request.headers) {  // std::map: sorted
            w.key(name);
            // writeSorted keeps keys sorted inside nested header values too.
            json::writeSorted(w, value);
        }
    }
    w.endObject();

    w.key("parameter");
    if (request.parameters) {
        json::write(w, *request.parameters);
    } else {
        w.null();
    }

    w.key("payload");
    w.beginObject();
    if (request.payload) {
        for (const auto& [service, item] : *request.payload) {
            w.key(service);
            w.beginObject();
            // Item keys are written in alphabetical order by hand: compress, encoding, format,
            // status, text.
            w.key("compress");
            w.string(item.compress);
            w.key("encoding");
            w.string(item.encoding);
            w.key("format");
            w.string(item.format);
            w.key("status");
            w.integer(item.status);
            w.key("text");
            // Empty text is written as an empty string instead of being encoded.
            w.string(item.text.empty() ? std::string() : crypto::base64Encode(item.text));
            w.endObject();
        }
    }
    w.endObject();
    w.endObject();
    std::string frame = w.take();
    frame.push_back('\n');
    return frame;
}

MessageEvent messageEvent(std::string_view connectionId, std::string_view frame, std::string_view timestamp) {
    MessageEvent event;
    auto parsed = json::parse(frame);
    // A frame counts as JSON only when the whole of it parses as one value.
    event.isJson = parsed.ok();
    json::Writer w;
    // The reserve covers the frame and id plus room for the fixed keys and the timestamp.
    w.reserve(frame.size() + connectionId.size() + 96);
    w.beginObject();
    w.key("connectionId");
    w.string(connectionId);
    w.key("content");
    if (event.isJson) {
        // JSON frames are re-encoded canonically, while text frames are embedded as one escaped
        // string.
        json::writeCanonical(w, *parsed);
    } else {
        w.string(frame);
    }
    w.key("timestamp");
    w.string(timestamp);
    w.key("type");
    w.string(event.isJson ? "json" : "text");
    w.endObject();
    event.json = w.take();
    return event;
}

std::string errorEvent(std::string_view connectionId, std::string_view error, std::string_view timestamp) {
    json::Writer w;
    w.beginObject();
    w.key("connectionId");
    w.string(connectionId);
    w.key("error");
    w.string(error);
    w.key("timestamp");
    w.string(timestamp);
    w.endObject();
    return w.take();
}

std::string eventTimestamp(std::chrono::system_clock::time_point t) {
    // The time is floored, so 06:40:05.9 prints as 06:40:05.
    return rfc3339Nano(std::chrono::floor<std::chrono::seconds>(t));
}

std::string maskApiKey(std::string_view key) {
    if (key.empty()) return {};
    // Four characters, not four bytes, so a key never prints half a character.
    std::size_t end = 0;
    int characters = 0;
    while (end < key.size() && characters < 4) {
        ++end;
        while (end < key.size() && (static_cast<unsigned char>(key[end]) & 0xC0) == 0x80) ++end;
        ++characters;
    }
    // A key of four characters or fewer shows only "****", so a short key is never printed whole.
    if (end >= key.size()) return "****";
    return std::string(key.substr(0, end)) + "****";
}

std::string maskApiSecret(std::string_view secret) { return secret.empty() ? std::string() : "****"; }

std::string maskSignedUrl(std::string_view signedUrl, std::string_view url) {
    const std::string_view marker = "?authorization=";
    // The signed form must be longer than url, start with it and continue with the marker;
    // otherwise it is returned unchanged.
    if (signedUrl.size() <= url.size() || signedUrl.substr(0, url.size()) != url ||
        signedUrl.substr(url.size(), marker.size()) != marker) {
        return std::string(signedUrl);  // not signed: nothing secret was added
    }
    std::string_view rest = signedUrl.substr(url.size() + marker.size());
    auto amp = rest.find('&');
    std::string masked(signedUrl.substr(0, url.size() + marker.size()));
    masked += "****";
    if (amp != std::string_view::npos) masked.append(rest.substr(amp));
    return masked;
}

std::string maskUrlPassword(std::string_view url) {
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    std::size_t authorityStart = scheme + 3;
    std::size_t authorityEnd = url.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string_view::npos) authorityEnd = url.size();
    std::string_view authority = url.substr(authorityStart, authorityEnd - authorityStart);
    // The last '@' in the authority ends the user information, and the first ':' before it starts
    // the password, so "a:b:c@h" masks "b:c".
    auto at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    auto colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) return std::string(url);
    std::string masked(url.substr(0, authorityStart + colon + 1));
    masked += "****";
    masked.append(url.substr(authorityStart + at));
    return masked;
}

}  // namespace torvane
