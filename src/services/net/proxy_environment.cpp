/*
 * Decides whether a WebSocket dial goes through an HTTP proxy and which one. fromEnvironment
 * captures the proxy variables and the CGI marker. proxyFor picks HTTP_PROXY or HTTPS_PROXY by
 * scheme and parses it. It returns no proxy, in this order, for an unset or unparseable setting,
 * for localhost or a loopback address, and for a NO_PROXY match. Only a dial that passes all of
 * these checks can fail on a non-http scheme. The endpoint then takes its host and port from the
 * parsed URL and its credentials from the raw text.
 */
#include "services/net/proxy_environment.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/url.hpp"

namespace torvane {

namespace {

// Upper-case name first. A variable set to an empty value counts as unset, so an empty HTTP_PROXY
// falls through to http_proxy.
std::string envAny(const char* upper, const char* lower) {
    for (const char* name : {upper, lower}) {
        const char* v = std::getenv(name);
        if (v && *v) return v;
    }
    return {};
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// An address as 16 bytes, IPv4 in its mapped form, and whether it is IPv4.
struct Ip {
    std::array<unsigned char, 16> bytes{};
    bool v4 = false;
};

std::optional<Ip> parseIp(std::string_view text) {
    std::string s(text);
    Ip ip;
    unsigned char v4[4];
    if (inet_pton(AF_INET, s.c_str(), v4) == 1) {
        ip.bytes[10] = ip.bytes[11] = 0xff;
        std::memcpy(ip.bytes.data() + 12, v4, 4);
        ip.v4 = true;
        return ip;
    }
    if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) {
        static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        ip.v4 = std::memcmp(ip.bytes.data(), kMapped, 12) == 0;
        return ip;
    }
    return std::nullopt;
}

// Any IPv4 address whose first octet is 127 counts; for IPv6 only ::1 does.
bool isLoopback(const Ip& ip) {
    if (ip.v4) return ip.bytes[12] == 127;
    static const std::array<unsigned char, 16> kLoopback6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return ip.bytes == kLoopback6;
}

struct Cidr {
    Ip network;
    int prefixBits = 0;  // over the 16-byte form

    bool contains(const Ip& ip) const {
        if (ip.v4 != network.v4) return false;
        for (int bit = 0; bit < prefixBits; ++bit) {
            int mask = 0x80 >> (bit % 8);
            if ((ip.bytes[static_cast<std::size_t>(bit / 8)] & mask) !=
                (network.bytes[static_cast<std::size_t>(bit / 8)] & mask)) {
                return false;
            }
        }
        return true;
    }
};

// Needs a slash and one to three digits, no larger than 32 for IPv4 or 128 for IPv6. On nullopt,
// exempted tries the entry as a host instead.
std::optional<Cidr> parseCidr(std::string_view text) {
    auto slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto ip = parseIp(text.substr(0, slash));
    if (!ip) return std::nullopt;
    auto bitsText = text.substr(slash + 1);
    if (bitsText.empty() || bitsText.size() > 3) return std::nullopt;
    int bits = 0;
    for (char c : bitsText) {
        if (c < '0' || c > '9') return std::nullopt;
        bits = bits * 10 + (c - '0');
    }
    int maxBits = ip->v4 ? 32 : 128;
    if (bits > maxBits) return std::nullopt;
    return Cidr{*ip, ip->v4 ? bits + 96 : bits};
}

// "host:port" or "[v6]:port" with a non-empty host part.
bool splitHostPort(std::string_view entry, std::string_view& host, std::string_view& port) {
    // The bracketed form must have ":" right after "]". On false, host and port stay untouched;
    // exempted relies on this by presetting host to the whole entry.
    if (!entry.empty() && entry[0] == '[') {
        auto close = entry.find(']');
        if (close == std::string_view::npos || close + 1 >= entry.size() || entry[close + 1] != ':') return false;
        host = entry.substr(1, close - 1);
        port = entry.substr(close + 2);
        return true;
    }
    auto colon = entry.find(':');
    // A second colon marks a bare IPv6 address such as ::1, which is then taken as a host without
    // a port.
    if (colon == std::string_view::npos || entry.find(':', colon + 1) != std::string_view::npos) return false;
    host = entry.substr(0, colon);
    port = entry.substr(colon + 1);
    return true;
}

// Whether NO_PROXY exempts the dial. Entries are "*", an IP or CIDR range,
// an IP with a port, or a domain (with or without a leading "." or "*."),
// optionally with a port; a plain domain matches itself and its subdomains,
// one with a leading dot only its subdomains.
bool exempted(std::string_view noProxy, std::string_view hostname, std::string_view port) {
    // Host and entries are lower-cased and trimmed alike. ip stays nullopt for a host name, so IP
    // and CIDR entries never match it.
    const std::string host = lower(trim(hostname));
    const auto ip = parseIp(host);
    std::string_view rest = noProxy;
    while (true) {
        auto comma = rest.find(',');
        std::string entry = lower(trim(rest.substr(0, comma)));
        if (!entry.empty()) {
            if (entry == "*") return true;
            if (auto cidr = parseCidr(entry)) {
                if (ip && cidr->contains(*ip)) return true;
            } else {
                std::string_view entryHost = entry, entryPort;
                bool withPort = splitHostPort(entry, entryHost, entryPort);
                if (!(withPort && entryHost.empty())) {  // ":80" alone names no host
                    // Ports compare as text, so "080" does not match "80"; an entry without a port
                    // matches any port.
                    bool portMatches = !withPort || entryPort == port;
                    if (auto entryIp = parseIp(entryHost)) {
                        if (ip && entryIp->bytes == ip->bytes && portMatches) return true;
                    } else if (!entryHost.empty()) {
                        std::string domain(entryHost);
                        if (domain.rfind("*.", 0) == 0) domain.erase(0, 1);
                        bool matchesItself = domain[0] != '.';
                        // Example: entry "example.com" becomes ".example.com"; host
                        // "api.example.com" then matches by suffix and host "example.com" by the
                        // equality test. An entry ".example.com" or "*.example.com" gets only the
                        // suffix test.
                        if (matchesItself) domain = "." + domain;
                        bool suffix = host.size() >= domain.size() &&
                                      host.compare(host.size() - domain.size(), domain.size(), domain) == 0;
                        if ((suffix || (matchesItself && host == domain.substr(1))) && portMatches) return true;
                    }
                }
            }
        }
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    return false;
}

// A proxy setting as a URL; "host:port" alone means an HTTP proxy.
std::optional<UrlParts> parseProxy(const std::string& text) {
    if (text.empty()) return std::nullopt;
    auto parsed = parseUrl(text);
    if (!parsed || parsed->scheme.empty() || parsed->host.empty()) {
        if (auto withScheme = parseUrl("http://" + text)) return *withScheme;
    }
    if (!parsed) return std::nullopt;
    return *parsed;
}

std::string percentDecode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out.push_back(static_cast<char>(std::strtol(std::string(s.substr(i + 1, 2)).c_str(), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// The user name and password of a proxy URL, which UrlParts does not keep.
void credentialsOf(const std::string& proxyText, ProxyEndpoint& endpoint) {
    std::string_view text = proxyText;
    auto schemeEnd = text.find("://");
    if (schemeEnd != std::string_view::npos) text.remove_prefix(schemeEnd + 3);
    auto authorityEnd = text.find_first_of("/?#");
    std::string_view authority = text.substr(0, authorityEnd);
    auto at = authority.rfind('@');
    if (at == std::string_view::npos) return;
    std::string_view userInfo = authority.substr(0, at);
    auto colon = userInfo.find(':');
    endpoint.username = percentDecode(userInfo.substr(0, colon));
    if (colon != std::string_view::npos) endpoint.password = percentDecode(userInfo.substr(colon + 1));
    endpoint.hasCredentials = true;
}

}  // namespace

ProxySettings ProxySettings::fromEnvironment() {
    ProxySettings s;
    s.httpProxy = envAny("HTTP_PROXY", "http_proxy");
    s.httpsProxy = envAny("HTTPS_PROXY", "https_proxy");
    s.noProxy = envAny("NO_PROXY", "no_proxy");
    const char* method = std::getenv("REQUEST_METHOD");
    s.cgi = method && *method;
    return s;
}

Result<std::optional<ProxyEndpoint>> proxyFor(const ProxySettings& settings, std::string_view wsScheme,
                                              std::string_view hostname, std::string_view port) {
    const bool secure = wsScheme == "wss";
    const std::string& text = secure ? settings.httpsProxy : settings.httpProxy;
    auto proxyUrl = parseProxy(text);
    // An unset or unparseable setting returns before the CGI check, so a CGI process without
    // HTTP_PROXY still dials directly.
    if (!proxyUrl) return std::optional<ProxyEndpoint>{};
    if (!secure && settings.cgi) {
        return Error("refusing to use HTTP_PROXY value in CGI environment");
    }

    if (lower(hostname) == "localhost") return std::optional<ProxyEndpoint>{};
    if (auto ip = parseIp(hostname); ip && isLoopback(*ip)) return std::optional<ProxyEndpoint>{};
    if (exempted(settings.noProxy, hostname, port)) return std::optional<ProxyEndpoint>{};

    // Only an HTTP proxy can open the CONNECT tunnel the dial needs.
    if (proxyUrl->scheme != "http") return Error("proxy: unknown scheme: " + proxyUrl->scheme);
    ProxyEndpoint endpoint;
    endpoint.hostname = proxyUrl->hostname();
    // Defaulting to port 80 keeps ProxyEndpoint::port non-empty.
    endpoint.port = proxyUrl->port().empty() ? "80" : proxyUrl->port();
    credentialsOf(text.find("://") == std::string::npos ? "http://" + text : text, endpoint);
    return std::optional<ProxyEndpoint>{endpoint};
}

}  // namespace torvane
