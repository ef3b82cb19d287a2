// The requests of a release check: the latest release from the Gitea API
// and the JSON documents attached to it. Each request gets a fresh client
// with a 15-second limit (shortened to the caller's deadline) that follows
// at most ten redirects and never carries the Authorization header to
// another host; only a 200 answer counts.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"
#include "services/net/http_client.hpp"
#include "update/call_context.hpp"
#include "update/gitea_config.hpp"
#include "update/release_records.hpp"

namespace torvane {

inline constexpr std::chrono::seconds kReleaseFetchTimeout{15};

// Sets "Authorization: token TOKEN" when the trimmed token is not empty.
void applyTokenAuth(HttpRequest& request, std::string_view token);

// The body of a 200 answer to a GET of `url`, or the sending error, or
// "unexpected status: 404 Not Found" for any other status.
Result<std::string> fetchBody(const CallContext& ctx, const std::string& url, std::string_view token);

// The first JSON value of `text`, ignoring whatever follows it, as a
// streaming decoder reads an answer.
Result<json::Value> parseFirstJSONValue(std::string_view text);

template <class T>
Status decodeFirstJSON(std::string_view text, T& target) {
    auto value = parseFirstJSONValue(text);
    if (!value) return value.error();
    return json::fromValue(*value, target);
}

// fetchBody, then the answer decoded into `target`; the decoder's error
// passes through unchanged.
template <class T>
Status fetchJSON(const CallContext& ctx, const std::string& url, std::string_view token, T& target) {
    auto body = fetchBody(ctx, url, token);
    if (!body) return body.error();
    return decodeFirstJSON(*body, target);
}

// "BASE/api/v1/repos/OWNER/REPO/releases/latest".
std::string latestReleaseURL(const GiteaConfig& config);

Result<GiteaRelease> fetchLatestRelease(const CallContext& ctx, const GiteaConfig& config);

// Whether `url` is on the same scheme, host and port as `base`, the only
// place the access token may go: addresses taken from a release's
// documents could otherwise send it anywhere.
bool sameOrigin(std::string_view url, std::string_view base);

}  // namespace torvane
