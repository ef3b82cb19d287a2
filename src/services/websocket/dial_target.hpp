// The steps of dialing a ws or wss URL, shared by the workbench's dialer
// (one connection on an io_context of its own, dialer.cpp) and the load
// engine (thousands of connections as coroutines on a few io_contexts): the
// target taken from the URL, the HTTP proxy the environment names and a
// CONNECT tunnel through it, TLS with certificate and host-name checks, and
// the opening handshake, whose refusal keeps the server's HTTP status.
//
// Only the dial steps live here; time limits and cancellation are the
// caller's, who closes the stream's socket to end a dial under way.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/result.hpp"
#include "services/net/proxy_environment.hpp"

namespace torvane {

using PlainWebSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;
using TlsWebSocket = boost::beast::websocket::stream<boost::asio::ssl::stream<boost::beast::tcp_stream>>;

// Where and how to dial, taken from the URL once.
struct DialTarget {
    bool secure = false;
    std::string hostname;       // for DNS, SNI and certificate checks
    std::string port;           // never empty
    std::string hostHeader;     // the URL's host as written
    std::string authority;      // hostname:port for the proxy's CONNECT
    std::string requestTarget;  // path and query of the opening request
};

// The target of a ws or wss URL; any other URL fails.
Result<DialTarget> dialTargetOf(std::string_view url);

// The proxy the environment names for the target, or none for a direct dial.
Result<std::optional<ProxyEndpoint>> proxyForDial(const DialTarget& target);

// A TLS client context that checks the peer's certificate against the
// system's trust store (or the one SSL_CERT_FILE / SSL_CERT_DIR name) and
// speaks TLS 1.2 at least.
Status configureTlsClient(boost::asio::ssl::context& tls);

// What a failed dial leaves for callers that count failures by kind.
struct DialFailure {
    // The HTTP status of a refused opening handshake; 0 for any other failure.
    int refusedStatus = 0;
};

namespace dialdetail {

// Opens the TCP connection to the proxy or the target: an IP literal is
// dialed as it is, any other name is looked up first.
boost::asio::awaitable<Status> connect(boost::beast::tcp_stream& stream, boost::asio::ip::tcp::resolver& resolver,
                                       const std::string& host, const std::string& port);
// Asks the proxy for a tunnel to the target: one CONNECT request, answered
// by 200 when the tunnel is open.
boost::asio::awaitable<Status> openTunnel(boost::beast::tcp_stream& stream, const DialTarget& target,
                                          const ProxyEndpoint& proxy);
// The TLS handshake, the certificate checked against the name dialed.
boost::asio::awaitable<Status> tlsHandshake(boost::asio::ssl::stream<boost::beast::tcp_stream>& stream,
                                            const DialTarget& target);
// The error of a failed opening handshake: with the server's answer as
// details when it answered with a status other than 101.
Error handshakeError(const boost::beast::error_code& ec, const boost::beast::websocket::response_type& response,
                     DialFailure* failure);

}  // namespace dialdetail

// Dials `ws` (a PlainWebSocket or a TlsWebSocket) up to its open state: the
// connection, the tunnel when a proxy is given, TLS for wss and the opening
// handshake. `failure`, when given, learns a refused handshake's status.
template <class Stream>
boost::asio::awaitable<Status> dialSteps(Stream& ws, boost::asio::ip::tcp::resolver& resolver, const DialTarget& target,
                                         const std::optional<ProxyEndpoint>& proxy, DialFailure* failure = nullptr) {
    namespace net = boost::asio;
    auto& tcpStream = boost::beast::get_lowest_layer(ws);
    Status connected = co_await dialdetail::connect(tcpStream, resolver, proxy ? proxy->hostname : target.hostname,
                                                    proxy ? proxy->port : target.port);
    if (!connected) co_return connected;
    if (proxy) {
        Status tunnel = co_await dialdetail::openTunnel(tcpStream, target, *proxy);
        if (!tunnel) co_return tunnel;
    }
    if constexpr (std::is_same_v<Stream, TlsWebSocket>) {
        Status secured = co_await dialdetail::tlsHandshake(ws.next_layer(), target);
        if (!secured) co_return secured;
    }
    boost::beast::websocket::response_type response;
    boost::beast::error_code ec;
    co_await ws.async_handshake(response, target.hostHeader, target.requestTarget,
                                net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return dialdetail::handshakeError(ec, response, failure);
    co_return okStatus();
}

}  // namespace torvane
