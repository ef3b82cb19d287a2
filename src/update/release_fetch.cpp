/*
 * HTTP helpers for the release server: each request gets a fresh client, a timeout bounded by the
 * caller's deadline, cancellation from the context and an optional token header. sameOrigin
 * decides where that token may go.
 */
#include "update/release_fetch.hpp"

#include <boost/json/parse_options.hpp>
#include <boost/json/stream_parser.hpp>

#include "core/text.hpp"
#include "core/url.hpp"

namespace torvane {

void applyTokenAuth(HttpRequest& request, std::string_view token) {
    const std::string_view trimmed = trimWhiteSpace(token);
    // The header value is "token " plus the trimmed token; a blank token adds no header.
    if (!trimmed.empty()) request.headers.emplace_back("Authorization", "token " + std::string(trimmed));
}

Result<std::string> fetchBody(const CallContext& ctx, const std::string& url, std::string_view token) {
    const std::string what = "GET \"" + url + "\"";
    if (ctx.done()) return Error(what, ctx.reason());
    HttpRequest request;
    request.url = url;
    // With a deadline set, kReleaseFetchTimeout is shortened to the time left.
    request.timeout = ctx.limitRequest(kReleaseFetchTimeout);
    request.isCancelled = [&ctx] { return ctx.cancelled(); };
    applyTokenAuth(request, token);
    // A new client for every request: nothing of one exchange (connections,
    // cookies) is reused by the next.
    HttpOutcome outcome = HttpClient().send(request);
    if (!outcome.ok()) {
        // A failure while the context is cancelled or expired is reported as that cause, prefixed
        // with the request.
        if (ctx.done()) return Error(what, ctx.reason());
        return outcome.error;
    }
    if (outcome.response.status != 200) return Error("unexpected status: " + outcome.response.statusLine());
    return std::move(outcome.response.body);
}

Result<json::Value> parseFirstJSONValue(std::string_view text) {
    boost::json::parse_options options;
    options.allow_invalid_utf8 = true;
    options.max_depth = 10000;
    boost::json::stream_parser parser(boost::json::storage_ptr(), options);
    boost::system::error_code ec;
    parser.write_some(text.data(), text.size(), ec);
    // write_some stops after the first complete value and ignores what follows; finish runs only
    // when the value is still open at the end, completing a trailing number or reporting truncated
    // input.
    if (!ec && !parser.done()) parser.finish(ec);
    if (ec) return Error(ec.message());
    return parser.release();
}

std::string latestReleaseURL(const GiteaConfig& config) {
    return config.baseURL + "/api/v1/repos/" + config.owner + "/" + config.repo + "/releases/latest";
}

Result<GiteaRelease> fetchLatestRelease(const CallContext& ctx, const GiteaConfig& config) {
    GiteaRelease release;
    if (auto st = fetchJSON(ctx, latestReleaseURL(config), config.token, release); !st) return st.error();
    return release;
}

namespace {

std::string portOrDefault(const UrlParts& url) {
    if (!url.port().empty()) return url.port();
    if (url.scheme == "https") return "443";
    if (url.scheme == "http") return "80";
    return "";
}

}  // namespace

bool sameOrigin(std::string_view url, std::string_view base) {
    auto a = parseUrl(url);
    auto b = parseUrl(base);
    // An unparsable URL, or one without scheme or host, never matches.
    if (!a || !b || a->scheme.empty() || a->hostname().empty()) return false;
    return a->scheme == b->scheme && equalsIgnoringAsciiCase(a->hostname(), b->hostname()) &&
           portOrDefault(*a) == portOrDefault(*b);
}

}  // namespace torvane
