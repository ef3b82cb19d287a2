// Who may talk to the browser-mode server. It listens on loopback only, but
// any local process and any web page the user visits can reach loopback, so
// every request must carry the per-run token, name the server's own address
// as Host (which defeats DNS rebinding), and a bridge WebSocket opened from a
// page must come from the server's own origin.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace torvane::browser {

// The token cookie's name carries the port: browsers send a loopback
// cookie to every port of the host, so two instances sharing one name would
// overwrite each other's token ("torvane_token_5000").
std::string tokenCookieName(unsigned short port);

struct RequestFacts {
    std::string_view host;    // the Host header
    std::string_view target;  // "/path?query"
    std::string_view cookie;  // the Cookie header, possibly empty
    std::string_view origin;  // the Origin header, possibly empty
    bool hasOrigin = false;
    bool bridgeUpgrade = false;  // a WebSocket upgrade to /bridge
    // How many Host and Origin headers the request carried. With two, the
    // checks and whatever reads the request later could each see another.
    std::size_t hostHeaders = 1;
    std::size_t originHeaders = 0;
};

struct AccessDecision {
    bool allowed = false;
    // The token arrived in the query: set the cookie so the page's own later
    // requests (assets, the bridge) carry it without it.
    bool setCookie = false;
    // The request is malformed (a repeated Host or Origin): 400, not 403.
    bool badRequest = false;
};

AccessDecision decideAccess(const RequestFacts& facts, unsigned short port, std::string_view token);

// The path part of a request target, without the query.
std::string_view targetPath(std::string_view target);

// The value of a query parameter, as given (no decoding: tokens are URL-safe).
std::string_view queryParam(std::string_view target, std::string_view name);

// The value of a cookie in a Cookie header.
std::string_view cookieValue(std::string_view header, std::string_view name);

// Equal length and content, compared without an early exit.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace torvane::browser
