// Dialing a ws or wss URL: the target taken from the URL, the HTTP proxy the
// environment names, a CONNECT tunnel through it, TLS with certificate and
// host-name checks, and the opening handshake, all on an io_context run on
// the caller's thread within the dial's time limit. What comes out is an
// open connection (beast_transport.hpp), which takes the io_context along.
#include <arpa/inet.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "core/crypto.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "services/net/proxy_environment.hpp"
#include "services/websocket/beast_transport.hpp"
#include "services/websocket/handshake_refusal.hpp"
#include "services/websocket/transport.hpp"

namespace torvane {

namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

// How soon a dial notices that it has been cancelled.
constexpr std::chrono::milliseconds kDialCancelCheck{100};
// How long a closing handshake of an open connection may take; a peer that
// never answers cannot hold the reader for longer.
constexpr std::chrono::seconds kCloseHandshakeTimeout{5};

// Where and how to dial, taken from the URL once.
struct Target {
    bool secure = false;
    std::string hostname;       // for DNS, SNI and certificate checks
    std::string port;           // never empty
    std::string hostHeader;     // the URL's host as written
    std::string authority;      // hostname:port for the proxy's CONNECT
    std::string requestTarget;  // path and query of the opening request
};

bool isIpLiteral(const std::string& host) {
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Percent-encodes what may not stand in an HTTP request line.
std::string escapeForRequestLine(std::string_view s) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        bool bad = c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
                   c == '{' || c == '|' || c == '}';
        if (bad) {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

Result<Target> targetOf(std::string_view url) {
    auto parts = parseUrl(url);
    if (!parts) return Error("parse url: " + parts.error().text());
    if ((parts->scheme != "ws" && parts->scheme != "wss") || parts->hasUserInfo) {
        return Error("malformed ws or wss URL");
    }
    Target t;
    t.secure = parts->scheme == "wss";
    t.hostname = parts->hostname();
    t.port = parts->port().empty() ? (t.secure ? "443" : "80") : parts->port();
    t.hostHeader = parts->host;
    t.authority = (t.hostname.find(':') != std::string::npos ? "[" + t.hostname + "]" : t.hostname) + ":" + t.port;
    t.requestTarget = parts->opaque.empty() ? escapeForRequestLine(parts->rawPath) : parts->opaque;
    if (t.requestTarget.empty()) t.requestTarget = "/";
    if (!parts->rawQuery.empty() || parts->forceQuery) t.requestTarget += "?" + escapeForRequestLine(parts->rawQuery);
    return t;
}

std::string describeTlsFailure(const beast::error_code& ec, SSL* ssl) {
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
        return std::string("tls: failed to verify certificate: ") + X509_verify_cert_error_string(verify);
    }
    return "tls: " + ec.message();
}

// Asks the proxy for a tunnel to the target: one CONNECT request, answered
// by 200 when the tunnel is open.
net::awaitable<Status> openTunnel(beast::tcp_stream& stream, const Target& target, const ProxyEndpoint& proxy) {
    http::request<http::empty_body> request{http::verb::connect, target.authority, 11};
    request.set(http::field::host, target.authority);
    if (proxy.hasCredentials) {
        request.set(http::field::proxy_authorization,
                    "Basic " + crypto::base64Encode(proxy.username + ":" + proxy.password));
    }
    beast::error_code ec;
    co_await http::async_write(stream, request, net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return Error("proxy: " + ec.message());
    beast::flat_buffer buffer;
    http::response_parser<http::empty_body> parser;
    co_await http::async_read_header(stream, buffer, parser, net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return Error("proxy: " + ec.message());
    const auto& response = parser.get();
    if (response.result_int() != 200) {
        co_return Error("proxy: " + std::to_string(response.result_int()) + " " + std::string(response.reason()));
    }
    co_return okStatus();
}

template <class Stream>
net::awaitable<Status> dialSteps(Stream& ws, tcp::resolver& resolver, const Target& target,
                                 const std::optional<ProxyEndpoint>& proxy) {
    auto& tcpStream = beast::get_lowest_layer(ws);
    const std::string& host = proxy ? proxy->hostname : target.hostname;
    const std::string& port = proxy ? proxy->port : target.port;
    beast::error_code ec;

    auto endpoints = co_await resolver.async_resolve(host, port, net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return Error("dial tcp: lookup " + host + ": " + ec.message());
    co_await tcpStream.async_connect(endpoints, net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return Error("dial tcp " + host + ":" + port + ": " + ec.message());

    if (proxy) {
        Status tunnel = co_await openTunnel(tcpStream, target, *proxy);
        if (!tunnel) co_return tunnel;
    }

    if constexpr (std::is_same_v<Stream, TlsWebSocket>) {
        SSL* ssl = ws.next_layer().native_handle();
        // Certificates are checked against the name dialed: DNS names by
        // OpenSSL's host check (with SNI), IP literals against IP entries.
        if (isIpLiteral(target.hostname)) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), target.hostname.c_str());
        } else {
            SSL_set_tlsext_host_name(ssl, target.hostname.c_str());
            SSL_set1_host(ssl, target.hostname.c_str());
        }
        co_await ws.next_layer().async_handshake(ssl::stream_base::client, net::redirect_error(net::use_awaitable, ec));
        if (ec) co_return Error(describeTlsFailure(ec, ssl));
    }

    websocket::response_type response;
    co_await ws.async_handshake(response, target.hostHeader, target.requestTarget,
                                net::redirect_error(net::use_awaitable, ec));
    if (ec) {
        if (response.result_int() != 0 && response.result() != http::status::switching_protocols) {
            // What the server said, for the page to explain the refusal.
            auto date = response.find(http::field::date);
            HandshakeRefusal refusal = describeRefusal(
                static_cast<int>(response.result_int()), response.reason(), response.version(), response.body(),
                date == response.end() ? std::string_view() : std::string_view(date->value()));
            co_return Error("websocket: bad handshake (HTTP " + std::to_string(response.result_int()) + " " +
                            std::string(response.reason()) + ")")
                .withDetails(refusalDetailsJson(refusal, std::chrono::system_clock::now()));
        }
        co_return Error("websocket: " + ec.message());
    }
    co_return okStatus();
}

// Runs the dial steps on the caller's thread until they finish, the time
// limit passes or `cancelled` is set, whichever comes first.
template <class Stream>
Status runDial(net::io_context& ioc, Stream& ws, const Target& target, const std::optional<ProxyEndpoint>& proxy,
               const DialOptions& options, const std::atomic<bool>* cancelled) {
    enum class Cut { None, TimedOut, Cancelled };
    if (cancelled && cancelled->load(std::memory_order_acquire)) return Error("dial cancelled");
    tcp::resolver resolver(ioc);
    net::steady_timer watch(ioc);
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    Cut cut = Cut::None;
    std::optional<Status> outcome;

    // Wakes at the deadline, and every so often before it to look at the
    // cancellation flag; either ends the dial by closing its socket.
    std::function<void()> watchDial = [&] {
        auto wake = deadline;
        if (cancelled) wake = std::min(wake, std::chrono::steady_clock::now() + kDialCancelCheck);
        watch.expires_at(wake);
        watch.async_wait([&](const beast::error_code& ec) {
            if (ec) return;  // cancelled: the dial finished first
            if (cancelled && cancelled->load(std::memory_order_acquire)) {
                cut = Cut::Cancelled;
            } else if (std::chrono::steady_clock::now() >= deadline) {
                cut = Cut::TimedOut;
            } else {
                return watchDial();
            }
            resolver.cancel();
            beast::error_code ignored;
            beast::get_lowest_layer(ws).socket().close(ignored);
        });
    };
    watchDial();
    net::co_spawn(ioc, dialSteps(ws, resolver, target, proxy), [&](std::exception_ptr e, Status st) {
        if (e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                st = Error(ex.what());
            }
        }
        outcome = std::move(st);
        watch.cancel();
    });
    ioc.run();
    ioc.restart();

    if (cut == Cut::TimedOut) return Error("dial timed out after " + durationText(options.timeout));
    if (cut == Cut::Cancelled) return Error("dial cancelled");
    if (!outcome) return Error("dial did not finish");
    return *outcome;
}

// Messages pass whole up to the limit, as sent, and a closing handshake
// from the peer cannot hold the reader forever.
template <class Stream>
void prepareForReading(Stream& ws, const DialOptions& options) {
    ws.read_message_max(options.maxMessageBytes);
    ws.auto_fragment(false);
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = kCloseHandshakeTimeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws.set_option(timeouts);
}

}  // namespace

Result<std::unique_ptr<WebSocketTransport>> dialWebSocket(std::string_view url, const DialOptions& options,
                                                          const std::atomic<bool>* cancelled) {
    auto target = targetOf(url);
    if (!target) return target.error();
    auto proxy =
        proxyFor(ProxySettings::fromEnvironment(), target->secure ? "wss" : "ws", target->hostname, target->port);
    if (!proxy) return proxy.error();

    auto ioc = std::make_unique<net::io_context>(1);
    if (!target->secure) {
        auto ws = std::make_unique<PlainWebSocket>(*ioc);
        if (auto st = runDial(*ioc, *ws, *target, *proxy, options, cancelled); !st) return st.error();
        prepareForReading(*ws, options);
        return openedTransport(std::move(ioc), std::move(ws), options);
    }
    auto tls = std::make_unique<ssl::context>(ssl::context::tls_client);
    beast::error_code ec;
    // The system's trust store, or the one SSL_CERT_FILE / SSL_CERT_DIR name.
    tls->set_default_verify_paths(ec);
    if (ec) return Error("tls: " + ec.message());
    tls->set_verify_mode(ssl::verify_peer);
    SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION);
    auto ws = std::make_unique<TlsWebSocket>(*ioc, *tls);
    if (auto st = runDial(*ioc, *ws, *target, *proxy, options, cancelled); !st) return st.error();
    prepareForReading(*ws, options);
    return openedTransport(std::move(ioc), std::move(tls), std::move(ws), options);
}

}  // namespace torvane
