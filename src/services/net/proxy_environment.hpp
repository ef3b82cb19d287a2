// Which HTTP proxy a WebSocket dial goes through, read from the environment
// the way Go programs read it: HTTP_PROXY for ws, HTTPS_PROXY for wss (the
// upper-case name first, then the lower-case one), NO_PROXY for exceptions,
// and never a proxy for localhost or a loopback address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace torvane {

struct ProxySettings {
    std::string httpProxy;
    std::string httpsProxy;
    std::string noProxy;
    // Set when running as a CGI script, where HTTP_PROXY may come from a
    // request header ("Proxy:") and so cannot be trusted.
    bool cgi = false;

    static ProxySettings fromEnvironment();
};

struct ProxyEndpoint {
    std::string hostname;  // without brackets
    std::string port;      // never empty
    std::string username;  // percent escapes resolved
    std::string password;
    bool hasCredentials = false;
};

// The proxy for a dial to `hostname`:`port` of a URL whose scheme is "ws" or
// "wss", or none for a direct dial. A proxy setting that does not parse is
// ignored, as if unset. Fails only for a proxy whose scheme cannot tunnel.
Result<std::optional<ProxyEndpoint>> proxyFor(const ProxySettings& settings, std::string_view wsScheme,
                                              std::string_view hostname, std::string_view port);

}  // namespace torvane
