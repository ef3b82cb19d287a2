/*
 * Sends one HTTP request through libcurl's easy interface and hands back the whole exchange as a
 * value. The URL is checked first, then a fresh transfer is set up whose callbacks all share one
 * Exchange: the header callback rebuilds the status and headers for each answer, the body callback
 * counts bytes against the limit and either streams or collects them, and the progress callback
 * polls for cancellation. After the transfer, curl's result code and the Exchange's flags together
 * decide which HttpFailure the caller gets.
 */
#include "services/net/http_client.hpp"

#include <charconv>

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>

namespace torvane {

namespace {

// Strips whitespace at both ends, which removes the CRLF that curl leaves on each header line; the
// cast to unsigned char keeps isspace defined for bytes above 127.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// The lengths are compared first, so the loop can index both views safely.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Checks what curl would otherwise only notice halfway: that the URL parses
// and names a scheme this client speaks.
Status checkUrl(const std::string& url) {
    auto fail = [&](const std::string& why) { return Error("parse \"" + url + "\": " + why); };
    if (url.empty()) return fail("empty URL");
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed) return fail("out of memory");
    // CURLU_NON_SUPPORT_SCHEME lets any scheme parse, so an ftp URL reaches the check below and
    // reports "unsupported protocol scheme" instead of a parse error.
    if (CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
        rc != CURLUE_OK) {
        return fail(curl_url_strerror(rc));
    }
    // curl allocates the scheme string, so it is copied and then released with curl_free.
    char* scheme = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme) {
        return fail("missing protocol scheme");
    }
    std::string s = scheme;
    curl_free(scheme);
    if (s != "http" && s != "https") return fail("unsupported protocol scheme \"" + s + "\"");
    return {};
}

// Collects the answer while curl runs. The header callback sees the header
// lines of every answer in turn (interim 1xx answers and followed redirects
// too), so each status line starts the record afresh.
struct Exchange {
    const HttpRequest* request = nullptr;
    HttpResponse response;
    bool headersComplete = false;
    std::uint64_t bodyBytes = 0;
    bool tooLarge = false;

    // Counts a piece of the body against the limit; false once over it.
    bool takes(std::uint64_t bytes) {
        // Subtracting from the limit avoids overflow; for example, with a limit of 100, 90 bytes
        // taken and 20 more, 90 > 80 sets tooLarge. Once set, tooLarge stays true.
        const std::uint64_t limit = request->maxBodyBytes;
        if (limit != 0 && (bytes > limit || bodyBytes > limit - bytes)) tooLarge = true;
        bodyBytes += bytes;
        return !tooLarge;
    }

    // Whether the answer read so far is a redirect that curl goes on to
    // follow, and so not the answer yet.
    bool redirectFollows() const {
        // Without a Location header curl does not follow even a 3xx, so that answer counts as
        // final.
        return request->followRedirects && response.status / 100 == 3 && response.header("Location").has_value();
    }
};

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    std::string_view line(data, size * count);
    // A status line starts a new answer, so everything from an interim or redirect answer is
    // dropped. "HTTP/1.1 404 Not Found" gives 404 and "Not Found"; "HTTP/2 200" gives 200 and an
    // empty reason.
    if (line.starts_with("HTTP/")) {
        ex->response.headers.clear();
        ex->response.status = 0;
        ex->response.reason.clear();
        ex->headersComplete = false;
        auto space = line.find(' ');
        if (space != std::string_view::npos) {
            int status = 0;
            std::size_t i = space + 1;
            for (; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
                status = status * 10 + (line[i] - '0');
            }
            ex->response.status = status;
            ex->response.reason = std::string(trimmed(line.substr(i)));
        }
        return size * count;
    }
    std::string_view content = trimmed(line);
    // A blank line ends a header block. Requiring status 200 or above keeps the block of a 1xx
    // interim answer from counting as complete.
    if (content.empty()) {
        if (ex->response.status >= 200) {
            ex->headersComplete = true;
            if (ex->redirectFollows()) return size * count;
            // curl ends the transfer with a write error on 0.
            if (auto announced = ex->response.contentLength(); announced && !ex->takes(*announced)) return 0;
            ex->bodyBytes = 0;
            // This is reached only for the final answer, after the redirect check, so the callback
            // never sees a redirect that curl follows.
            if (ex->request->onResponseHead && !ex->request->onResponseHead(ex->response)) return 0;
        }
        return size * count;
    }
    // A line without a colon is dropped.
    auto colon = content.find(':');
    if (colon != std::string_view::npos) {
        ex->response.headers.emplace_back(std::string(trimmed(content.substr(0, colon))),
                                          std::string(trimmed(content.substr(colon + 1))));
    }
    return size * count;
}

size_t onBodyData(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    std::string_view chunk(data, size * count);
    // The chunk is checked before it is delivered, so a chunk that crosses the limit is neither
    // streamed nor appended. Returning less than the chunk size makes curl stop with a write
    // error.
    if (!ex->takes(chunk.size())) return 0;
    if (ex->request->onBodyChunk) {
        return ex->request->onBodyChunk(chunk) ? chunk.size() : 0;
    }
    ex->response.body.append(chunk);
    return chunk.size();
}

// A nonzero return aborts the transfer. This callback is installed only when isCancelled is set.
int onTransferProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* ex = static_cast<Exchange*>(user);
    return ex->request->isCancelled() ? 1 : 0;
}

// The standard reason phrases, for answers that carry none (HTTP/2).
const char* standardReason(int status) {
    // For any code not listed, the empty string makes statusLine print the number alone.
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "";
    }
}

// Frees the header list when it goes out of scope; it is declared before curl_easy_perform, so
// curl can still read the list throughout the transfer.
struct CurlSlist {
    curl_slist* list = nullptr;
    ~CurlSlist() { curl_slist_free_all(list); }
    void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (equalsIgnoringCase(k, name)) return v;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> HttpResponse::contentLength() const {
    auto text = header("Content-Length");
    if (!text) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    // A number too large to hold maps to UINT64_MAX, so it trips any byte limit instead of being
    // ignored. Trailing junk such as "12abc" gives no value.
    if (ec == std::errc::result_out_of_range) return UINT64_MAX;
    if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

// For example, 404 with no reason gives "404 Not Found", and 299 with no reason gives "299".
std::string HttpResponse::statusLine() const {
    std::string line = std::to_string(status);
    const std::string phrase = reason.empty() ? standardReason(status) : reason;
    if (!phrase.empty()) line += " " + phrase;
    return line;
}

HttpClient::HttpClient() {
    static std::once_flag once;
    // curl_global_init must run once before other curl use and is not itself thread-safe;
    // call_once covers every instance.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpOutcome HttpClient::send(const HttpRequest& request) const {
    HttpOutcome outcome;
    const std::string what = request.method + " \"" + request.url + "\"";
    if (auto st = checkUrl(request.url); !st) {
        outcome.failure = HttpFailure::InvalidRequest;
        outcome.error = st.error();
        return outcome;
    }
    // Each call gets its own easy handle, released on every return path, so no transfer state
    // outlives the call.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        outcome.failure = HttpFailure::InvalidRequest;
        outcome.error = Error(what + ": cannot create a transfer");
        return outcome;
    }
    CURL* h = curl.get();
    Exchange ex;
    ex.request = &request;
    // curl writes its error message here during the transfer; the zeroing lets the first byte show
    // whether anything was written.
    char errorText[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    // Signals cannot reach a thread of a multi-threaded program safely.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    // Neither the request nor a redirect may reach anything but HTTP(S).
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // A zero timeout also means no limit to curl.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeaderLine);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBodyData);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
    if (request.isCancelled) {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onTransferProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
    }

    // HEAD reads no body. POST, or any method with a body, sends the body with an explicit size so
    // zero bytes are not cut off, and a method other than POST is then set as a custom request.
    // Any other method besides GET is set as a custom request without a body.
    if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (request.method == "POST" || !request.body.empty()) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method != "GET") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    if (request.basicAuth) {
        // Kept out of the URL so that no error text can ever show it; curl
        // sends it to the first host only, never across a redirect.
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(h, CURLOPT_USERNAME, request.basicAuth->user.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, request.basicAuth->password.c_str());
    }

    CurlSlist headers;
    for (const auto& [name, value] : request.headers) headers.add(name + ": " + value);
    // curl would otherwise hold back larger bodies waiting for a
    // "100 Continue" that many servers never send.
    headers.add("Expect:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);

    CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_OK) {
        outcome.response = std::move(ex.response);
        return outcome;
    }
    // Prefers curl's detailed message and falls back to the generic text for the code.
    std::string detail = errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(rc));
    // A redirect that was about to be followed is no answer yet: a failure
    // after it lies in reaching its target.
    bool answered = ex.headersComplete && !ex.redirectFollows();
    // TooLarge is tested first because the limit stops curl with a write error, which would
    // otherwise be reported as Read or Send. For example, a too-large Content-Length makes
    // headersComplete true, yet the result is TooLarge.
    if (ex.tooLarge) {
        outcome.failure = HttpFailure::TooLarge;
        outcome.error = Error("the answer to " + what + " is larger than " + std::to_string(request.maxBodyBytes) +
                              " bytes");
    } else if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL) {
        outcome.failure = HttpFailure::InvalidRequest;
        outcome.error = Error(what + ": " + detail);
    } else if (answered) {
        outcome.failure = HttpFailure::Read;
        outcome.error = Error("reading the answer to " + what + ": " + detail);
        // The status and headers already read are returned with the failure.
        outcome.response = std::move(ex.response);
    } else {
        outcome.failure = HttpFailure::Send;
        outcome.error = Error(what + ": " + detail);
    }
    return outcome;
}

}  // namespace torvane
