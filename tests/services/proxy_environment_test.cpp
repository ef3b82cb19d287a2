#include "services/net/proxy_environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace torvane;

namespace {

// "host:port" of the chosen proxy, "direct", or "error: ...".
std::string choice(const ProxySettings& settings, const char* scheme, const char* host, const char* port) {
    auto proxy = proxyFor(settings, scheme, host, port);
    if (!proxy) return "error: " + proxy.error().text();
    if (!*proxy) return "direct";
    return (*proxy)->hostname + ":" + (*proxy)->port;
}

}  // namespace

TEST(ProxyEnvironment, ChoosesBySchemeAndExceptions) {
    const ProxySettings both{.httpProxy = "http://hp:3128", .httpsProxy = "sp:8443"};
    const ProxySettings none{};
    auto withNoProxy = [&](const char* noProxy) {
        ProxySettings s = both;
        s.noProxy = noProxy;
        return s;
    };
    struct Case {
        const char* name;
        ProxySettings settings;
        const char* scheme;
        const char* host;
        const char* port;
        const char* expected;
    } cases[] = {
        {"ws takes HTTP_PROXY", both, "ws", "api.example.com", "80", "hp:3128"},
        {"wss takes HTTPS_PROXY, scheme-less means http", both, "wss", "api.example.com", "443", "sp:8443"},
        {"nothing set", none, "ws", "api.example.com", "80", "direct"},
        {"ws ignores HTTPS_PROXY", ProxySettings{.httpsProxy = "sp:1"}, "ws", "api.example.com", "80", "direct"},
        {"proxy without port uses 80", ProxySettings{.httpProxy = "http://hp"}, "ws", "a.example.com", "80", "hp:80"},
        {"localhost never", both, "ws", "localhost", "80", "direct"},
        {"localhost in capitals never", both, "ws", "LocalHost", "80", "direct"},
        {"loopback IPv4 never", both, "ws", "127.0.0.1", "8080", "direct"},
        {"anywhere in 127/8 never", both, "ws", "127.1.2.3", "80", "direct"},
        {"loopback IPv6 never", both, "wss", "::1", "443", "direct"},
        {"other private address proxied", both, "ws", "10.1.2.3", "80", "hp:3128"},
        {"NO_PROXY star", withNoProxy("*"), "ws", "api.example.com", "80", "direct"},
        {"NO_PROXY domain matches itself", withNoProxy("example.com"), "ws", "example.com", "80", "direct"},
        {"NO_PROXY domain matches subdomains", withNoProxy("example.com"), "ws", "api.example.com", "80", "direct"},
        {"NO_PROXY domain is not a bare suffix", withNoProxy("example.com"), "ws", "badexample.com", "80", "hp:3128"},
        {"NO_PROXY leading dot: subdomains only", withNoProxy(".example.com"), "ws", "example.com", "80", "hp:3128"},
        {"NO_PROXY leading dot matches subdomain", withNoProxy(".example.com"), "ws", "a.example.com", "80", "direct"},
        {"NO_PROXY star-dot", withNoProxy("*.example.com"), "ws", "a.example.com", "80", "direct"},
        {"NO_PROXY list, spaces and case", withNoProxy(" other.org , API.Example.COM"), "ws", "api.example.com", "80",
         "direct"},
        {"NO_PROXY domain with matching port", withNoProxy("example.com:8080"), "ws", "example.com", "8080", "direct"},
        {"NO_PROXY domain with other port", withNoProxy("example.com:8080"), "ws", "example.com", "80", "hp:3128"},
        {"NO_PROXY IP", withNoProxy("10.0.0.5"), "ws", "10.0.0.5", "80", "direct"},
        {"NO_PROXY IP with port", withNoProxy("10.0.0.5:81"), "ws", "10.0.0.5", "80", "hp:3128"},
        {"NO_PROXY CIDR", withNoProxy("10.0.0.0/8"), "ws", "10.200.1.1", "80", "direct"},
        {"NO_PROXY CIDR outside", withNoProxy("10.0.0.0/8"), "ws", "11.0.0.1", "80", "hp:3128"},
        {"NO_PROXY IPv6 CIDR", withNoProxy("fd00::/8"), "wss", "fd12::1", "443", "direct"},
        {"NO_PROXY IPv4 CIDR does not match IPv6", withNoProxy("0.0.0.0/0"), "wss", "fd12::1", "443", "sp:8443"},
        {"unsupported proxy scheme", ProxySettings{.httpProxy = "socks5://s:1080"}, "ws", "a.example.com", "80",
         "error: proxy: unknown scheme: socks5"},
        {"unparsable proxy ignored", ProxySettings{.httpProxy = "http://h:bad:port/%zz"}, "ws", "a.example.com", "80",
         "direct"},
        {"CGI refuses HTTP_PROXY", ProxySettings{.httpProxy = "hp:1", .cgi = true}, "ws", "a.example.com", "80",
         "error: refusing to use HTTP_PROXY value in CGI environment"},
        {"CGI still allows HTTPS_PROXY", ProxySettings{.httpsProxy = "sp:1", .cgi = true}, "wss", "a.example.com",
         "443", "sp:1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choice(c.settings, c.scheme, c.host, c.port), c.expected) << c.name;
    }
}

TEST(ProxyEnvironment, CredentialsOfTheProxyUrl) {
    auto proxy = proxyFor(ProxySettings{.httpProxy = "http://us%40er:p%3Ass@hp:3128"}, "ws", "a.example.com", "80");
    ASSERT_TRUE(proxy.ok());
    ASSERT_TRUE(proxy->has_value());
    EXPECT_TRUE((*proxy)->hasCredentials);
    EXPECT_EQ((*proxy)->username, "us@er");
    EXPECT_EQ((*proxy)->password, "p:ss");
    auto plain = proxyFor(ProxySettings{.httpProxy = "hp:3128"}, "ws", "a.example.com", "80");
    EXPECT_FALSE((*plain)->hasCredentials);
}

TEST(ProxyEnvironment, ReadsUpperCaseBeforeLowerCase) {
    setenv("HTTP_PROXY", "upper:1", 1);
    setenv("http_proxy", "lower:2", 1);
    setenv("https_proxy", "lower:3", 1);
    unsetenv("HTTPS_PROXY");
    setenv("no_proxy", "x.org", 1);
    unsetenv("NO_PROXY");
    unsetenv("REQUEST_METHOD");
    auto s = ProxySettings::fromEnvironment();
    EXPECT_EQ(s.httpProxy, "upper:1");
    EXPECT_EQ(s.httpsProxy, "lower:3");
    EXPECT_EQ(s.noProxy, "x.org");
    EXPECT_FALSE(s.cgi);
    // An empty upper-case value does not hide the lower-case one.
    setenv("HTTP_PROXY", "", 1);
    EXPECT_EQ(ProxySettings::fromEnvironment().httpProxy, "lower:2");
    for (const char* name : {"HTTP_PROXY", "http_proxy", "https_proxy", "no_proxy"}) unsetenv(name);
}
