/*
 * Parses the request parts that decideAccess checks, then decides in order. A repeated Host or
 * Origin is a bad request; the Host must be the server's own address; a bridge upgrade that
 * carries an Origin must come from the server's own origin. Last, the token must arrive in the
 * query or in the port's cookie.
 */
#include "shell/browser/access_policy.hpp"

namespace torvane::browser {

// "/a?b=1" gives "/a".
std::string_view targetPath(std::string_view target) {
    auto q = target.find('?');
    return q == std::string_view::npos ? target : target.substr(0, q);
}

// Returns the value of the first pair whose name matches exactly, skipping pairs without '=':
// "/x?a=1&token=ab" gives "ab". A present but empty value gives the same empty view as absence.
std::string_view queryParam(std::string_view target, std::string_view name) {
    auto q = target.find('?');
    if (q == std::string_view::npos) return {};
    std::string_view query = target.substr(q + 1);
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        auto eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return {};
}

std::string_view cookieValue(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        auto semi = header.find(';');
        std::string_view part = header.substr(0, semi);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        auto eq = part.find('=');
        if (eq != std::string_view::npos && part.substr(0, eq) == name) return part.substr(eq + 1);
        if (semi == std::string_view::npos) break;
        header.remove_prefix(semi + 1);
    }
    return {};
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Every byte's XOR is ORed in, so the loop runs the full length wherever a mismatch lies; only
    // a length difference returns early.
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string tokenCookieName(unsigned short port) { return "torvane_token_" + std::to_string(port); }

AccessDecision decideAccess(const RequestFacts& facts, unsigned short port, std::string_view token) {
    // Not allowed and marked badRequest, so the answer is 400 rather than 403.
    if (facts.hostHeaders > 1 || facts.originHeaders > 1) return {false, false, true};
    const std::string portText = std::to_string(port);
    const std::string ownHosts[] = {"127.0.0.1:" + portText, "localhost:" + portText};
    bool hostOk = facts.host == ownHosts[0] || facts.host == ownHosts[1];
    // All fields false: refused as forbidden.
    if (!hostOk) return {};

    // An upgrade without an Origin header skips this check.
    if (facts.bridgeUpgrade && facts.hasOrigin) {
        bool originOk = facts.origin == "http://" + ownHosts[0] || facts.origin == "http://" + ownHosts[1];
        if (!originOk) return {};
    }

    std::string_view fromQuery = queryParam(facts.target, "token");
    // A matching query token sets the cookie, except on a bridge upgrade. An empty parameter falls
    // through to the cookie.
    if (!fromQuery.empty() && constantTimeEquals(fromQuery, token)) return {true, !facts.bridgeUpgrade};
    std::string_view fromCookie = cookieValue(facts.cookie, tokenCookieName(port));
    if (!fromCookie.empty() && constantTimeEquals(fromCookie, token)) return {true, false};
    return {};
}

}  // namespace torvane::browser
