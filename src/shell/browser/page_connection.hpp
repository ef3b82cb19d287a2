// The HTTP side of browser mode: one keep-alive connection of a browser,
// answered with the carried page (its entry document with the bridge script
// injected, the script, the assets) once the request passes the access
// policy. A WebSocket upgrade to /bridge is handed on to whoever opens
// bridge sessions.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace torvane::browser {

// What every page connection of one server serves. Lives as long as the
// server; the connections only read it.
struct PageSite {
    using Request = boost::beast::http::request<boost::beast::http::string_body>;

    std::string indexHtml;  // with the bridge script's element injected
    std::string runtimeJs;  // the bridge script
    unsigned short port = 0;
    std::string token;
    // Takes over the socket of an accepted /bridge upgrade.
    std::function<void(boost::asio::ip::tcp::socket&& socket, Request request)> openBridge;
};

// Where the page loads the bridge script from.
inline constexpr std::string_view kBridgeScriptPath = "/__torvane/bridge.js";

class PageConnection : public std::enable_shared_from_this<PageConnection> {
public:
    PageConnection(boost::asio::ip::tcp::socket&& socket, const PageSite& site);

    void start() { read(); }

private:
    using Request = PageSite::Request;
    using Response = boost::beast::http::response<boost::beast::http::string_body>;

    void read();
    void onRead(boost::beast::error_code ec, std::size_t);
    void respond(Response&& res);

    boost::beast::tcp_stream stream_;
    const PageSite& site_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
};

}  // namespace torvane::browser
