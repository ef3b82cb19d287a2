// A small HTTP client over libcurl for the services that talk to outside
// servers (the log search service, the release server, downloads). One call
// sends one request and returns the whole exchange as a value; nothing
// throws. The client keeps no state between calls, so one instance may be
// used from many threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace torvane {

struct HttpBasicAuth {
    std::string user;
    std::string password;
};

using HttpHeader = std::pair<std::string, std::string>;

struct HttpResponse;

struct HttpRequest {
    std::string method = "GET";
    // An absolute http or https URL, sent as written (a "*" in the path
    // stays a "*").
    std::string url;
    std::vector<HttpHeader> headers;
    std::optional<HttpBasicAuth> basicAuth;
    std::string body;
    // The limit on the whole exchange: connecting, sending and reading the
    // whole answer. Zero means no limit.
    std::chrono::milliseconds timeout{0};
    // Follows up to ten redirects, as browsers and most clients do.
    bool followRedirects = true;
    // When set, the answer's body is handed over in pieces as it arrives
    // instead of being collected in HttpResponse::body; returning false
    // stops the transfer, which then fails as a read error.
    std::function<bool(std::string_view chunk)> onBodyChunk;
    // When set, called once the final answer's status and headers are in
    // (after any followed redirects) and before its body, so a streaming
    // caller can check the status and read the announced length first;
    // returning false stops the transfer, which then fails as a read error.
    std::function<bool(const HttpResponse& head)> onResponseHead;
    // When set, polled while the exchange runs; true abandons it at once,
    // which then fails like a send or read error of that moment. It lets a
    // caller that is shutting down end a transfer without waiting for its
    // time limit.
    std::function<bool()> isCancelled;
    // The most body bytes taken in. An answer that announces more, or
    // brings more, is not read on: the exchange fails as TooLarge. Zero
    // means no limit.
    std::uint64_t maxBodyBytes = 0;
};

struct HttpResponse {
    int status = 0;
    // The reason phrase of the status line as the server wrote it ("Not
    // Found"); HTTP/2 answers carry none.
    std::string reason;
    // Header names as the server wrote them, of the final answer only.
    std::vector<HttpHeader> headers;
    std::string body;

    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    // The length Content-Length announces; none when it is absent or not a
    // number, UINT64_MAX when it is a number too large to hold.
    std::optional<std::uint64_t> contentLength() const;

    // The status line without the protocol, "404 Not Found": the server's
    // reason phrase, or the standard one where the answer carried none.
    std::string statusLine() const;
};

// Where an exchange failed, for callers whose reaction depends on it (a
// retry loop waits after a failed send but not after a failed read).
enum class HttpFailure {
    None,
    // The request could not be made at all (malformed URL, unsupported
    // scheme); sending it again cannot help.
    InvalidRequest,
    // No answer arrived: no connection, a failed TLS handshake, or the time
    // limit ran out before the answer's headers.
    Send,
    // The answer's headers arrived but its body could not be read whole.
    Read,
    // The answer's body announced or brought more than maxBodyBytes.
    TooLarge,
};

struct HttpOutcome {
    HttpFailure failure = HttpFailure::None;
    Error error;  // meaningful only when failure != None
    HttpResponse response;

    bool ok() const { return failure == HttpFailure::None; }
};

class HttpClient {
public:
    HttpClient();

    // Sends the request and reads the whole answer. Any status counts as an
    // answer: telling a 401 from a 200 is the caller's business.
    HttpOutcome send(const HttpRequest& request) const;
};

}  // namespace torvane
