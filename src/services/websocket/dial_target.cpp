/*
 * Turns a ws or wss URL into a DialTarget and carries out the steps that dialSteps runs in order:
 * the TCP connect to the proxy or the target, an optional CONNECT tunnel, the TLS handshake with
 * name checks, and the mapping of a failed opening handshake to an Error. The DialTarget that
 * dialTargetOf builds once is the state every step reads. Its hostname feeds lookup, SNI and
 * certificate checks, its authority the CONNECT line, and its hostHeader and requestTarget the
 * opening request. Each step reports through Status or Error, with a prefix that names the stage
 * that failed.
 */
#include "services/websocket/dial_target.hpp"

#include <arpa/inet.h>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/http.hpp>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <charconv>
#include <chrono>

#include "core/crypto.hpp"
#include "core/url.hpp"
#include "services/websocket/handshake_refusal.hpp"

namespace torvane {

namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

// True when inet_pton reads the host as a dotted IPv4 or a textual IPv6 address; the 16-byte
// buffer fits either family. Names such as "localhost" return false and go to the resolver.
bool isIpLiteral(const std::string& host) {
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Only a whole decimal string up to 65535 passes: "80" gives 80, "8o" fails because parsing stops
// short of the end, "70000" is too large, and "" fails as invalid input.
std::optional<unsigned short> portNumber(std::string_view port) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
    return static_cast<unsigned short>(value);
}

// Percent-encodes what may not stand in an HTTP request line.
std::string escapeForRequestLine(std::string_view s) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        // Controls, space, DEL, every non-ASCII byte and the listed punctuation are escaped, so a
        // space becomes "%20" and the byte 0xC3 becomes "%C3"; '%' is not in the set, so an escape
        // already in the path stays as written.
        bool bad = c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
                   c == '{' || c == '|' || c == '}';
        if (bad) {
            out.push_back('%');
            // The high nibble comes first, then the low one: 0xC3 gives 'C' then '3'.
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// The verify result is read first because a handshake that failed certificate verification carries
// only a generic error; X509_V_OK means the failure lay elsewhere, so the asio message is used.
std::string describeTlsFailure(const beast::error_code& ec, SSL* ssl) {
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
        return std::string("tls: failed to verify certificate: ") + X509_verify_cert_error_string(verify);
    }
    return "tls: " + ec.message();
}

}  // namespace

Result<DialTarget> dialTargetOf(std::string_view url) {
    auto parts = parseUrl(url);
    if (!parts) return Error("parse url: " + parts.error().text());
    // Other schemes and any URL carrying user information are refused before anything is dialed.
    if ((parts->scheme != "ws" && parts->scheme != "wss") || parts->hasUserInfo) {
        return Error("malformed ws or wss URL");
    }
    DialTarget t;
    t.secure = parts->scheme == "wss";
    t.hostname = parts->hostname();
    // An empty port takes the scheme's default, which keeps DialTarget::port non-empty.
    t.port = parts->port().empty() ? (t.secure ? "443" : "80") : parts->port();
    t.hostHeader = parts->host;
    // A hostname containing ':' is an IPv6 literal and gets brackets for the authority: "::1" on
    // port 443 gives "[::1]:443".
    t.authority = (t.hostname.find(':') != std::string::npos ? "[" + t.hostname + "]" : t.hostname) + ":" + t.port;
    // An opaque part is used as it stands; otherwise the raw path is escaped for the request line.
    t.requestTarget = parts->opaque.empty() ? escapeForRequestLine(parts->rawPath) : parts->opaque;
    if (t.requestTarget.empty()) t.requestTarget = "/";
    // forceQuery keeps a bare "?" when the URL ended in "?" with an empty query.
    if (!parts->rawQuery.empty() || parts->forceQuery) t.requestTarget += "?" + escapeForRequestLine(parts->rawQuery);
    return t;
}

Result<std::optional<ProxyEndpoint>> proxyForDial(const DialTarget& target) {
    // The scheme is passed as "ws" or "wss", so the proxy settings are matched by that scheme, the
    // hostname and the port.
    return proxyFor(ProxySettings::fromEnvironment(), target.secure ? "wss" : "ws", target.hostname, target.port);
}

Status configureTlsClient(ssl::context& tls) {
    beast::error_code ec;
    tls.set_default_verify_paths(ec);
    // Failing to load the default trust store stops here, before a verify mode is set on a context
    // that trusts nothing.
    if (ec) return Error("tls: " + ec.message());
    tls.set_verify_mode(ssl::verify_peer);
    // TLS 1.0 and 1.1 are refused at the context level, so every stream made from it inherits the
    // floor.
    SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
    return okStatus();
}

namespace dialdetail {

net::awaitable<Status> connect(beast::tcp_stream& stream, tcp::resolver& resolver, const std::string& host,
                               const std::string& port) {
    beast::error_code ec;
    // An address needs no lookup; skipping the resolver's thread matters
    // when thousands of connections are dialed to one address.
    auto number = portNumber(port);
    // The direct path needs both a numeric port and a literal address; anything else falls through
    // to the resolver, which reports its own errors.
    if (number && isIpLiteral(host)) {
        tcp::endpoint endpoint(net::ip::make_address(host, ec), *number);
        // If make_address fails, the code falls through to a normal lookup instead of failing.
        if (!ec) {
            co_await stream.async_connect(endpoint, net::redirect_error(net::use_awaitable, ec));
            if (ec) co_return Error("dial tcp " + host + ":" + port + ": " + ec.message());
            co_return okStatus();
        }
    }
    auto endpoints = co_await resolver.async_resolve(host, port, net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return Error("dial tcp: lookup " + host + ": " + ec.message());
    // The resolver can return several endpoints; the range overload tries each in turn until one
    // connects.
    co_await stream.async_connect(endpoints, net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return Error("dial tcp " + host + ":" + port + ": " + ec.message());
    co_return okStatus();
}

net::awaitable<Status> openTunnel(beast::tcp_stream& stream, const DialTarget& target, const ProxyEndpoint& proxy) {
    // The CONNECT request names the target's authority, not a path, and uses HTTP/1.1 (version
    // 11).
    http::request<http::empty_body> request{http::verb::connect, target.authority, 11};
    request.set(http::field::host, target.authority);
    if (proxy.hasCredentials) {
        // Basic credentials are the Base64 of "username:password".
        request.set(http::field::proxy_authorization,
                    "Basic " + crypto::base64Encode(proxy.username + ":" + proxy.password));
    }
    beast::error_code ec;
    co_await http::async_write(stream, request, net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return Error("proxy: " + ec.message());
    beast::flat_buffer buffer;
    // An empty_body parser reads only the status line and headers, which is all the tunnel needs.
    http::response_parser<http::empty_body> parser;
    co_await http::async_read_header(stream, buffer, parser, net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return Error("proxy: " + ec.message());
    const auto& response = parser.get();
    // Only exactly 200 opens the tunnel: a 407, for example, yields "proxy: 407 Proxy
    // Authentication Required".
    if (response.result_int() != 200) {
        co_return Error("proxy: " + std::to_string(response.result_int()) + " " + std::string(response.reason()));
    }
    co_return okStatus();
}

net::awaitable<Status> tlsHandshake(ssl::stream<beast::tcp_stream>& stream, const DialTarget& target) {
    SSL* ssl = stream.native_handle();
    // Certificates are checked against the name dialed: DNS names by
    // OpenSSL's host check (with SNI), IP literals against IP entries.
    if (isIpLiteral(target.hostname)) {
        // An IP literal is matched against the certificate's IP entries and sent without SNI.
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), target.hostname.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, target.hostname.c_str());
        // SNI tells the server which certificate to present, and SSL_set1_host makes verification
        // fail when the certificate does not cover the hostname.
        SSL_set1_host(ssl, target.hostname.c_str());
    }
    beast::error_code ec;
    co_await stream.async_handshake(ssl::stream_base::client, net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return Error(describeTlsFailure(ec, ssl));
    co_return okStatus();
}

Error handshakeError(const beast::error_code& ec, const beast::websocket::response_type& response,
                     DialFailure* failure) {
    // A status of 0 means no response was parsed, and 101 means the server agreed but a later step
    // failed; both fall through to the plain error message.
    if (response.result_int() != 0 && response.result() != http::status::switching_protocols) {
        // failure is optional, so it is only written when the caller asked for it.
        if (failure) failure->refusedStatus = static_cast<int>(response.result_int());
        // What the server said, for the page to explain the refusal.
        auto date = response.find(http::field::date);
        HandshakeRefusal refusal = describeRefusal(
            static_cast<int>(response.result_int()), response.reason(), response.version(), response.body(),
            date == response.end() ? std::string_view() : std::string_view(date->value()));
        // The server's status and reason go in the text; the body, date and clock skew travel as
        // JSON details.
        return Error("websocket: bad handshake (HTTP " + std::to_string(response.result_int()) + " " +
                     std::string(response.reason()) + ")")
            .withDetails(refusalDetailsJson(refusal, std::chrono::system_clock::now()));
    }
    return Error("websocket: " + ec.message());
}

}  // namespace dialdetail

}  // namespace torvane
