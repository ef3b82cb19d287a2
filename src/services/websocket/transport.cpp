// The Asio/Beast side of the WebSocket service. Each connection owns an
// io_context: the dial runs it on the caller's thread, then the reader runs
// it on a thread of its own, and writes and closes are posted to it so that
// the stream is only ever touched from that one thread.
#include "services/websocket/transport.hpp"

#include <arpa/inet.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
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
#include <sys/socket.h>

#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "core/crypto.hpp"
#include "core/url.hpp"
#include "services/net/proxy_environment.hpp"
#include "services/websocket/handshake_refusal.hpp"
#include "services/websocket/peer_progress.hpp"

namespace torvane {

namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

using PlainStream = websocket::stream<beast::tcp_stream>;
using TlsStream = websocket::stream<ssl::stream<beast::tcp_stream>>;

// What an Error says when our own closeNow ended the read, whatever the
// layer below reported.
constexpr const char* kClosedLocally = "use of closed network connection";

const char* closeCodeName(std::uint16_t code) {
    switch (code) {
        case 1000: return "normal";
        case 1001: return "going away";
        case 1002: return "protocol error";
        case 1003: return "unsupported data";
        case 1005: return "no status";
        case 1006: return "abnormal closure";
        case 1007: return "invalid payload data";
        case 1008: return "policy violation";
        case 1009: return "message too big";
        case 1010: return "mandatory extension missing";
        case 1011: return "internal server error";
        case 1012: return "service restart";
        case 1013: return "try again later";
        case 1015: return "TLS handshake error";
        default: return "";
    }
}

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

// ---- one open connection ----

// How much of a message is read at a time. Reading a message in steps of
// this size means memory grows with the bytes that arrived, never with the
// length a frame header claims.
constexpr std::size_t kReadStep = 64 * 1024;
// A read buffer that grew for a large message is given back after it, so a
// connection does not keep its largest message's worth of memory for good.
constexpr std::size_t kKeptReadCapacity = 1024 * 1024;

std::string durationText(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
    return std::to_string(d.count()) + "ms";
}

// Lets a reader that waits for its consumer be resumed by whoever holds the
// callback, also after the transport is gone (the callback then does nothing).
struct ResumeLink {
    std::mutex mu;
    std::function<void()> resume;
};

template <class Stream>
class BeastTransport final : public WebSocketTransport {
public:
    BeastTransport(std::unique_ptr<net::io_context> ioc, std::unique_ptr<ssl::context> tls, std::unique_ptr<Stream> ws,
                   const DialOptions& options)
        : ioc_(std::move(ioc)),
          tls_(std::move(tls)),
          ws_(std::move(ws)),
          options_(options),
          pauseTimer_(*ioc_),
          stallTimer_(*ioc_),
          closeWatch_(*ioc_),
          link_(std::make_shared<ResumeLink>()) {
        link_->resume = [this] {
            net::post(*ioc_, [this] {
                resumed_ = true;
                pauseTimer_.cancel();
            });
        };
    }

    ~BeastTransport() override {
        {
            std::lock_guard lock(link_->mu);
            link_->resume = nullptr;
        }
        (void)closeNow();
        if (reader_.joinable()) reader_.join();
    }

    void startReading(FrameHandler onFrame, EndHandler onEnd, PaceHandler pace, IdleHandler onIdle) override {
        std::lock_guard lock(mu_);
        if (started_) return;
        started_ = true;
        onFrame_ = std::move(onFrame);
        onEnd_ = std::move(onEnd);
        pace_ = std::move(pace);
        onIdle_ = std::move(onIdle);
        // A socket closed before this point fails the first read, so the
        // reader still ends through onEnd.
        work_.emplace(net::make_work_guard(*ioc_));
        net::co_spawn(*ioc_, readLoop(), [](std::exception_ptr) {});
        net::post(*ioc_, [this] { watchClosing(); });
        reader_ = std::thread([this] {
            // A handler that throws must not end the process; the loop just
            // goes on with the next one.
            for (;;) {
                try {
                    runUntilOutOfWork();
                    return;
                } catch (...) {}
            }
        });
    }

    Status writeText(std::string frame) override {
        std::promise<beast::error_code> done;
        auto written = done.get_future();
        {
            std::lock_guard lock(mu_);
            if (ended_) return Error(endText_);
            if (closing_ || !started_) return Error(kClosedLocally);
            net::post(*ioc_, [this, &frame, &done] {
                writePending_ = true;
                watchForStall();
                ws_->text(true);
                ws_->async_write(net::buffer(frame), [this, &done](beast::error_code ec, std::size_t) {
                    writePending_ = false;
                    done.set_value(ec);
                });
            });
        }
        beast::error_code ec = written.get();
        if (ec) {
            std::lock_guard lock(mu_);
            if (stalled_) return Error(writeStalledText(options_.writeStallLimit));
            return Error(ec.message());
        }
        return okStatus();
    }

    Status closeNow() override {
        std::promise<beast::error_code> done;
        auto closed = done.get_future();
        {
            std::lock_guard lock(mu_);
            if (closing_) return okStatus();
            closing_ = true;
            if (ended_) return okStatus();  // the reader already closed the socket
            if (!started_) {
                beast::error_code ec;
                beast::get_lowest_layer(*ws_).socket().close(ec);
                return ec ? Status(Error(ec.message())) : okStatus();
            }
            net::post(*ioc_, [this, &done] {
                beast::error_code ec;
                beast::get_lowest_layer(*ws_).socket().close(ec);
                pauseTimer_.cancel();
                stallTimer_.cancel();
                closeWatch_.cancel();
                done.set_value(ec);
            });
        }
        beast::error_code ec = closed.get();
        if (ec) return Error(ec.message());
        return okStatus();
    }

private:
    // Runs the io_context like run(), and tells onIdle_ when frames were
    // handed over and nothing more is ready: poll() runs every handler that
    // can run now (frames already buffered included) before the loop blocks.
    void runUntilOutOfWork() {
        for (;;) {
            if (ioc_->poll() > 0) continue;
            if (framesSinceIdle_) {
                framesSinceIdle_ = false;
                if (onIdle_) onIdle_();
            }
            if (ioc_->run_one() == 0) return;
        }
    }

    net::awaitable<void> readLoop() {
        beast::flat_buffer buffer;
        beast::error_code ec;
        std::optional<Error> failure;
        try {
            for (;;) {
                do {
                    co_await ws_->async_read_some(buffer, kReadStep, net::redirect_error(net::use_awaitable, ec));
                } while (!ec && !ws_->is_message_done());
                if (ec) break;
                auto data = buffer.cdata();
                onFrame_(std::string_view(static_cast<const char*>(data.data()), data.size()));
                framesSinceIdle_ = true;
                buffer.clear();
                if (buffer.capacity() > kKeptReadCapacity) buffer.shrink_to_fit();
                if (pace_) co_await waitForConsumer();
            }
        } catch (const std::bad_alloc&) {
            failure = Error("out of memory while reading a message");
        } catch (const std::exception& e) {
            failure = Error(e.what());
        }
        if (!failure) failure = readError(ec);

        {
            std::lock_guard lock(mu_);
            if (stalled_) {
                failure = Error(writeStalledText(options_.writeStallLimit));
            } else if (closing_) {
                failure = Error(kClosedLocally);
            }
            ended_ = true;
            endText_ = failure->text();
            // Reading has ended for good: free the socket now rather than when
            // the connection leaves the table, which may be never.
            beast::error_code ignored;
            beast::get_lowest_layer(*ws_).socket().close(ignored);
            pauseTimer_.cancel();
            stallTimer_.cancel();
            closeWatch_.cancel();
            work_.reset();
        }
        onEnd_(*failure);
    }

    // Once the WebSocket layer has given up on the connection (the peer sent
    // a close frame, or a message over the limit, or broke the protocol), it
    // sends its close frame and waits for the peer to close the TCP
    // connection before the pending read completes. A peer that never does
    // would hold the reader for good; after a short grace the socket's
    // reading side is shut, which ends that wait as if the peer had closed,
    // and the read completes with the reason it failed.
    void watchClosing() {
        closeWatch_.expires_after(std::chrono::milliseconds(500));
        closeWatch_.async_wait([this](beast::error_code ec) {
            if (ec) return;
            {
                std::lock_guard lock(mu_);
                if (ended_ || closing_) return;
            }
            if (ws_->is_open()) {
                closingTicks_ = 0;
            } else if (++closingTicks_ == 4) {
                ::shutdown(beast::get_lowest_layer(*ws_).socket().native_handle(), SHUT_RD);
            }
            watchClosing();
        });
    }

    // Waits, without reading, while the consumer cannot take more.
    net::awaitable<void> waitForConsumer() {
        resumed_ = false;
        auto link = link_;
        bool ready = pace_([link] {
            std::lock_guard lock(link->mu);
            if (link->resume) link->resume();
        });
        // The resume handler runs on this io_context, so it cannot have run
        // yet unless it ran before this point; either way no wake-up is lost.
        if (ready || resumed_) co_return;
        {
            std::lock_guard lock(mu_);
            if (closing_) co_return;
        }
        pauseTimer_.expires_at(net::steady_timer::time_point::max());
        beast::error_code ignored;
        co_await pauseTimer_.async_wait(net::redirect_error(net::use_awaitable, ignored));
    }

    // While a write is pending, checks every so often whether the peer has
    // taken in any of what was sent; after the stall limit without, the
    // connection is closed so that the write (and all waiting behind it)
    // fails instead of hanging. Runs on the io_context.
    void watchForStall() {
        lastAcked_ = bytesAckedByPeer(beast::get_lowest_layer(*ws_).socket().native_handle());
        lastProgress_ = std::chrono::steady_clock::now();
        if (watching_) return;
        watching_ = true;
        scheduleStallCheck();
    }

    void scheduleStallCheck() {
        auto every = std::min<std::chrono::milliseconds>(std::chrono::seconds(1),
                                                         options_.writeStallLimit / 4 + std::chrono::milliseconds(1));
        stallTimer_.expires_after(every);
        stallTimer_.async_wait([this](beast::error_code ec) {
            if (ec || !writePending_) {
                watching_ = false;
                return;
            }
            auto acked = bytesAckedByPeer(beast::get_lowest_layer(*ws_).socket().native_handle());
            auto now = std::chrono::steady_clock::now();
            // A socket that cannot tell counts as moving.
            if (!acked || acked != lastAcked_) {
                lastAcked_ = acked;
                lastProgress_ = now;
            } else if (now - lastProgress_ >= options_.writeStallLimit) {
                watching_ = false;
                {
                    std::lock_guard lock(mu_);
                    stalled_ = true;
                }
                beast::error_code ignored;
                beast::get_lowest_layer(*ws_).socket().close(ignored);
                return;
            }
            scheduleStallCheck();
        });
    }

    Error readError(const beast::error_code& ec) const {
        if (ec == websocket::error::closed) {
            const auto& reason = ws_->reason();
            std::string text = "websocket: close " + std::to_string(reason.code);
            if (const char* name = closeCodeName(reason.code); *name) text += std::string(" (") + name + ")";
            if (!reason.reason.empty()) text += ": " + std::string(reason.reason.data(), reason.reason.size());
            return Error(text);
        }
        if (ec == websocket::error::message_too_big) return Error(messageTooBigText(options_.maxMessageBytes));
        return Error(ec.message());
    }

    std::unique_ptr<net::io_context> ioc_;
    std::unique_ptr<ssl::context> tls_;  // must outlive the stream that uses it
    std::unique_ptr<Stream> ws_;
    DialOptions options_;
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work_;
    FrameHandler onFrame_;
    EndHandler onEnd_;
    PaceHandler pace_;
    IdleHandler onIdle_;
    bool framesSinceIdle_ = false;  // reader thread only
    // The reader's pause, and the write watch (io_context thread only).
    net::steady_timer pauseTimer_;
    bool resumed_ = false;
    net::steady_timer stallTimer_;
    bool writePending_ = false;
    bool watching_ = false;
    std::optional<std::uint64_t> lastAcked_;
    std::chrono::steady_clock::time_point lastProgress_;
    net::steady_timer closeWatch_;
    int closingTicks_ = 0;
    std::shared_ptr<ResumeLink> link_;

    std::mutex mu_;
    bool started_ = false;
    bool closing_ = false;
    bool ended_ = false;
    bool stalled_ = false;
    std::string endText_;
    std::thread reader_;
};

// ---- dialing ----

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

    if constexpr (std::is_same_v<Stream, TlsStream>) {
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

template <class Stream>
Result<std::unique_ptr<WebSocketTransport>> dialWith(std::unique_ptr<net::io_context> ioc,
                                                     std::unique_ptr<ssl::context> tls, std::unique_ptr<Stream> ws,
                                                     const Target& target, const std::optional<ProxyEndpoint>& proxy,
                                                     const DialOptions& options) {
    tcp::resolver resolver(*ioc);
    net::steady_timer deadline(*ioc, options.timeout);
    bool timedOut = false;
    std::optional<Status> outcome;

    deadline.async_wait([&](const beast::error_code& ec) {
        if (ec) return;  // cancelled: the dial finished first
        timedOut = true;
        resolver.cancel();
        beast::error_code ignored;
        beast::get_lowest_layer(*ws).socket().close(ignored);
    });
    // A stop request ends the dial the way the deadline does, on the
    // io_context's own thread. The callback is gone before the io_context
    // stops running, so nothing is posted to it afterwards.
    bool cancelled = false;
    std::optional<std::stop_callback<std::function<void()>>> onCancel;
    if (options.cancel.stop_possible()) {
        onCancel.emplace(options.cancel, std::function<void()>([&] {
                             net::post(*ioc, [&] {
                                 if (outcome) return;
                                 cancelled = true;
                                 deadline.cancel();
                                 resolver.cancel();
                                 beast::error_code ignored;
                                 beast::get_lowest_layer(*ws).socket().close(ignored);
                             });
                         }));
    }
    net::co_spawn(*ioc, dialSteps(*ws, resolver, target, proxy), [&](std::exception_ptr e, Status st) {
        if (e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                st = Error(ex.what());
            }
        }
        outcome = std::move(st);
        deadline.cancel();
    });
    ioc->run();
    onCancel.reset();
    // A cancellation that was posted as the dial finished still runs here,
    // where it finds the outcome and does nothing.
    ioc->restart();
    ioc->poll();
    ioc->restart();

    if (timedOut || cancelled || !outcome || !*outcome) {
        // The stream and the TLS context depend on the io_context: drop them first.
        ws.reset();
        tls.reset();
        if (cancelled) return Error(kDialCancelled);
        if (timedOut) return Error("dial timed out after " + durationText(options.timeout));
        return outcome ? outcome->error() : Error("dial did not finish");
    }

    // Messages pass whole up to the limit, as sent, and a closing handshake
    // from the peer cannot hold the reader forever.
    ws->read_message_max(options.maxMessageBytes);
    ws->auto_fragment(false);
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(5);
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws->set_option(timeouts);
    return std::unique_ptr<WebSocketTransport>(
        std::make_unique<BeastTransport<Stream>>(std::move(ioc), std::move(tls), std::move(ws), options));
}

}  // namespace

std::string messageTooBigText(std::size_t limit) {
    return "websocket: message over the limit of " + std::to_string(limit) + " bytes (TORVANE_WS_MAX_MESSAGE)";
}

std::optional<int> closeCodeOf(const Error& readError) {
    // readError() above writes "websocket: close CODE..." for the peer's
    // close frame and nothing else.
    constexpr std::string_view prefix = "websocket: close ";
    const std::string& text = readError.message();
    if (text.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    int code = 0;
    std::size_t i = prefix.size();
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') code = code * 10 + (text[i++] - '0');
    return code;
}

std::string writeStalledText(std::chrono::milliseconds limit) {
    return "websocket: write stalled: the peer has read nothing for " + durationText(limit);
}

Result<std::unique_ptr<WebSocketTransport>> dialWebSocket(std::string_view url, const DialOptions& options) {
    auto target = targetOf(url);
    if (!target) return target.error();
    auto proxy =
        proxyFor(ProxySettings::fromEnvironment(), target->secure ? "wss" : "ws", target->hostname, target->port);
    if (!proxy) return proxy.error();

    auto ioc = std::make_unique<net::io_context>(1);
    if (!target->secure) {
        auto ws = std::make_unique<PlainStream>(*ioc);
        return dialWith(std::move(ioc), nullptr, std::move(ws), *target, *proxy, options);
    }
    auto tls = std::make_unique<ssl::context>(ssl::context::tls_client);
    beast::error_code ec;
    // The system's trust store, or the one SSL_CERT_FILE / SSL_CERT_DIR name.
    tls->set_default_verify_paths(ec);
    if (ec) return Error("tls: " + ec.message());
    tls->set_verify_mode(ssl::verify_peer);
    SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION);
    auto ws = std::make_unique<TlsStream>(*ioc, *tls);
    return dialWith(std::move(ioc), std::move(tls), std::move(ws), *target, *proxy, options);
}

}  // namespace torvane
