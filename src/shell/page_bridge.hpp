// The page side of the bridge, shared by both shells: the runtime script
// that defines window.torvane, and the JSON frames that travel between page
// and application.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bridge/method_table.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace torvane::pagebridge {

// The runtime script for a shell kind ("desktop" or "browser") exposing the
// given methods.
std::string runtimeScript(std::string_view shellKind, const std::vector<std::string>& methodNames);

// index.html with a script element loading `scriptSrc` placed first in the
// head, so the bridge exists before any page script runs.
std::string injectScript(std::string_view indexHtml, std::string_view scriptSrc);

// A call from the page: {"id": ID, "method": "Name", "args": [ ... ]}.
struct Call {
    json::Value id;
    std::string method;
    json::Array args;
};

// Parses a call. On failure `id` still holds whatever id could be read (null
// otherwise), also from a text that does not parse as a whole, so the error
// reply can name it.
Result<Call> parseCall(std::string_view text, json::Value& id);

// {"id": ID, "result": VALUE} or {"id": ID, "error": "TEXT"}, the latter with
// "details": {...} when the failure carries any (older pages ignore it).
std::string replyFrame(const json::Value& id, const bridge::CallResult& result);

// {"event": "NAME", "data": VALUE}; `data` is already encoded JSON.
std::string eventFrame(std::string_view name, std::string_view data);

}  // namespace torvane::pagebridge
