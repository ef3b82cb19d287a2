// What a server answered when it refused the opening handshake, kept for the
// page: a bare "bad handshake (HTTP 401 Unauthorized)" leaves the user to
// guess between a wrong secret, a skewed clock and the wrong host, while the
// body and the server's clock usually say which.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace torvane {

// How much of a refusal's body is kept.
inline constexpr std::size_t kRefusalBodyLimit = 1024;

struct HandshakeRefusal {
    int status = 0;
    std::string statusLine;  // "HTTP/1.1 401 Unauthorized"
    std::string body;        // at most kRefusalBodyLimit bytes, cut at a character boundary
    std::string date;        // the Date header as sent, empty when none
};

// The refusal of a response with this status, reason, HTTP version (11 for
// 1.1), body and Date header.
HandshakeRefusal describeRefusal(int status, std::string_view reason, unsigned version, std::string_view body,
                                 std::string_view date);

// An HTTP date ("Tue, 15 Dec 2026 18:00:00 GMT", the preferred form, and
// the two obsolete forms RFC 9110 asks recipients to read), or none.
std::optional<std::chrono::system_clock::time_point> parseHttpDate(std::string_view text);

// The details object for the page: httpStatus, httpStatusLine, httpBody,
// and serverDate with clockSkewSeconds (the server's clock minus `now`, in
// whole seconds) when the server sent a date that reads.
std::string refusalDetailsJson(const HandshakeRefusal& refusal, std::chrono::system_clock::time_point now);

}  // namespace torvane
