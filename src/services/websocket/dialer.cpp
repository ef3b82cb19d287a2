// Dialing a ws or wss URL for one connection: the dial steps (dial_target.hpp)
// on an io_context run on the caller's thread within the dial's time limit.
// What comes out is an open connection (beast_transport.hpp), which takes
// the io_context along.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <functional>
#include <optional>

#include "core/text.hpp"
#include "services/websocket/beast_transport.hpp"
#include "services/websocket/dial_target.hpp"
#include "services/websocket/transport.hpp"

namespace torvane {

namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

// How soon a dial notices that it has been cancelled.
constexpr std::chrono::milliseconds kDialCancelCheck{100};
// How long a closing handshake of an open connection may take; a peer that
// never answers cannot hold the reader for longer.
constexpr std::chrono::seconds kCloseHandshakeTimeout{5};

// Runs the dial steps on the caller's thread until they finish, the time
// limit passes or `cancelled` is set, whichever comes first.
template <class Stream>
Status runDial(net::io_context& ioc, Stream& ws, const DialTarget& target, const std::optional<ProxyEndpoint>& proxy,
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
    auto target = dialTargetOf(url);
    if (!target) return target.error();
    auto proxy = proxyForDial(*target);
    if (!proxy) return proxy.error();

    auto ioc = std::make_unique<net::io_context>(1);
    if (!target->secure) {
        auto ws = std::make_unique<PlainWebSocket>(*ioc);
        if (auto st = runDial(*ioc, *ws, *target, *proxy, options, cancelled); !st) return st.error();
        prepareForReading(*ws, options);
        return openedTransport(std::move(ioc), std::move(ws), options);
    }
    auto tls = std::make_unique<ssl::context>(ssl::context::tls_client);
    if (auto st = configureTlsClient(*tls); !st) return st.error();
    auto ws = std::make_unique<TlsWebSocket>(*ioc, *tls);
    if (auto st = runDial(*ioc, *ws, *target, *proxy, options, cancelled); !st) return st.error();
    prepareForReading(*ws, options);
    return openedTransport(std::move(ioc), std::move(tls), std::move(ws), options);
}

}  // namespace torvane
