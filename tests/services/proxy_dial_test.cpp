#include <gtest/gtest.h>

#include <string>

#include "core/json.hpp"
#include "proxy_tinyproxy.hpp"
#include "services/websocket/service.hpp"
#include "websocket_test_server.hpp"

using namespace torvane;
using namespace wstest;

namespace {

void echoOnce(ServerSession& s) {
    auto r = s.read();
    if (r.ok) s.sendText(r.data);
    s.read();
}

// Connects, sends one request and waits for its echo: the path through the
// proxy carries frames both ways, not just the handshake.
void expectRoundTrip(const std::string& url, const char* name) {
    RecordingSink sink;
    RecordingConsole console;
    bridge::EventHub hub(sink);
    WebSocketService service(hub, WebSocketSettings{.console = console.writer()});
    auto id = service.Connect(url, "k", "s");
    ASSERT_TRUE(id.ok()) << name << ": " << id.error().text();
    ASSERT_TRUE(service.SendMessage(*id, RequestConfig{}).ok()) << name;
    auto events = sink.waitFor(1);
    ASSERT_EQ(events.size(), 1u) << name;
    EXPECT_EQ(events[0].name, "ws:message") << name;
}

std::string connectError(const std::string& url) {
    RecordingSink sink;
    RecordingConsole console;
    bridge::EventHub hub(sink);
    WebSocketService service(hub, WebSocketSettings{.console = console.writer()});
    auto id = service.Connect(url, "k", "s");
    return id.ok() ? "connected" : id.error().text();
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(ProxyDial, LoopbackAndLocalhostAreNeverProxied) {
    const std::string deadProxy = "http://127.0.0.1:" + std::to_string(unusedPort());
    ScopedEnv env{
        {"HTTP_PROXY", deadProxy}, {"HTTPS_PROXY", deadProxy}, {"NO_PROXY", std::nullopt}, {"no_proxy", std::nullopt}};
    TestServer server(echoOnce);
    expectRoundTrip(server.url(), "127.0.0.1");
    expectRoundTrip("ws://localhost:" + std::to_string(server.port()) + "/v2.1/nevo/ws", "localhost");
}

TEST(ProxyDial, WsGoesThroughTheHttpProxyTunnel) {
    auto host = loopbackHostName();
    if (!host) GTEST_SKIP() << "the machine's host name does not resolve to a loopback address";
    TempDir dir;
    Tinyproxy proxy(dir.path());
    ASSERT_TRUE(proxy.running());
    TestServer server(echoOnce, ServerOptions{.address = host->second});
    const std::string authority = host->first + ":" + std::to_string(server.port());
    const std::string url = "ws://" + authority + "/v2.1/nevo/ws";
    const std::string deadProxy = "http://127.0.0.1:" + std::to_string(unusedPort());

    {
        ScopedEnv env{{"HTTP_PROXY", proxy.url()},
                      {"HTTPS_PROXY", deadProxy},
                      {"NO_PROXY", std::nullopt},
                      {"no_proxy", std::nullopt}};
        expectRoundTrip(url, "through tinyproxy");
        EXPECT_EQ(count(proxy.log(), "): CONNECT " + authority), 1u) << proxy.log();
        // The signature names the endpoint, not the proxy.
        auto targets = server.targets();
        ASSERT_EQ(targets.size(), 1u);
        EXPECT_NE(targets[0].find("&host=" + host->first + "%3A" + std::to_string(server.port())), std::string::npos);
    }
    {
        ScopedEnv env{{"HTTP_PROXY", deadProxy}, {"NO_PROXY", std::nullopt}, {"no_proxy", std::nullopt}};
        EXPECT_EQ(connectError(url), "连接失败: dial tcp 127.0.0.1:" + deadProxy.substr(deadProxy.rfind(':') + 1) +
                                         ": Connection refused");
    }
    const std::vector<std::string> exemptions = {host->first, "*", "other.example, " + host->first, authority};
    for (const auto& noProxy : exemptions) {
        ScopedEnv env{{"HTTP_PROXY", deadProxy}, {"NO_PROXY", noProxy}};
        expectRoundTrip(url, ("NO_PROXY=" + noProxy).c_str());
    }
    {
        ScopedEnv env{{"HTTP_PROXY", std::nullopt}, {"http_proxy", std::nullopt}, {"HTTPS_PROXY", deadProxy}};
        expectRoundTrip(url, "ws ignores HTTPS_PROXY");
    }
    // Only the first dial went through the proxy.
    EXPECT_EQ(count(proxy.log(), "): CONNECT "), 1u) << proxy.log();
}

TEST(ProxyDial, ProxyRefusalsReachTheCaller) {
    auto host = loopbackHostName();
    if (!host) GTEST_SKIP() << "the machine's host name does not resolve to a loopback address";
    TestServer server(echoOnce, ServerOptions{.address = host->second});
    const std::string url = "ws://" + host->first + ":" + std::to_string(server.port()) + "/v2.1/nevo/ws";

    TempDir onlyPortOne;
    Tinyproxy narrow(onlyPortOne.path(), "ConnectPort 1");
    ASSERT_TRUE(narrow.running());
    {
        ScopedEnv env{{"HTTP_PROXY", narrow.url()}, {"NO_PROXY", std::nullopt}, {"no_proxy", std::nullopt}};
        std::string error = connectError(url);
        EXPECT_EQ(error.rfind("连接失败: proxy: 403 ", 0), 0u) << error;
    }

    TempDir withAuth;
    Tinyproxy guarded(withAuth.path(), "BasicAuth tester pss123");
    ASSERT_TRUE(guarded.running());
    {
        ScopedEnv env{{"HTTP_PROXY", guarded.url()}, {"NO_PROXY", std::nullopt}, {"no_proxy", std::nullopt}};
        std::string error = connectError(url);
        EXPECT_EQ(error.rfind("连接失败: proxy: 407 ", 0), 0u) << error;
    }
    {
        // Escapes in the proxy's user info are resolved before they are sent.
        std::string withCredentials = "http://tester:pss%31%32%33@127.0.0.1:" + std::to_string(guarded.port());
        ScopedEnv env{{"HTTP_PROXY", withCredentials}, {"NO_PROXY", std::nullopt}, {"no_proxy", std::nullopt}};
        expectRoundTrip(url, "proxy with credentials");
    }
}

TEST(ProxyDial, WssGoesThroughTheHttpsProxyTunnel) {
    auto host = loopbackHostName();
    if (!host) GTEST_SKIP() << "the machine's host name does not resolve to a loopback address";
    TempDir dir;
    Tinyproxy proxy(dir.path());
    ASSERT_TRUE(proxy.running());
    TlsFiles cert = makeSelfSignedCertificate(dir.path() + "/tls", {"DNS:" + host->first});
    ASSERT_FALSE(cert.certFile.empty());
    TestServer server(echoOnce, ServerOptions{.address = host->second, .tls = cert});
    const std::string authority = host->first + ":" + std::to_string(server.port());
    const std::string deadProxy = "http://127.0.0.1:" + std::to_string(unusedPort());
    ScopedEnv env{{"HTTPS_PROXY", proxy.url()},
                  {"HTTP_PROXY", deadProxy},
                  {"NO_PROXY", std::nullopt},
                  {"no_proxy", std::nullopt},
                  {"SSL_CERT_FILE", cert.certFile}};
    expectRoundTrip("wss://" + authority + "/v2.1/nevo/ws", "wss through tinyproxy");
    EXPECT_EQ(count(proxy.log(), "): CONNECT " + authority), 1u) << proxy.log();
}
