#include "shell/browser/browser_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "shell/browser/access_policy.hpp"
#include "shell/page_bridge.hpp"
#include "shell/page_files.hpp"

namespace torvane::browser {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kBridgeScriptPath = "/__torvane/bridge.js";
// Bridge messages carry whole documents (an SVG export in Base64, a large
// request); far more than any page sends, far less than memory.
constexpr std::size_t kMaxBridgeMessage = 256u * 1024 * 1024;

class BridgeSession;

}  // namespace

struct BrowserServer::Impl {
    const bridge::MethodTable& table;
    std::string token;
    asio::io_context ioc{2};
    tcp::acceptor acceptor{ioc};
    unsigned short port = 0;
    std::vector<std::thread> threads;
    std::string indexHtml;
    std::string runtimeJs;

    std::mutex sessionsMu;
    std::set<std::shared_ptr<BridgeSession>> sessions;

    Impl(const bridge::MethodTable& t, std::string tok) : table(t), token(std::move(tok)) {}
    void accept();
    void add(const std::shared_ptr<BridgeSession>& s) {
        std::lock_guard lock(sessionsMu);
        sessions.insert(s);
    }
    void remove(const std::shared_ptr<BridgeSession>& s) {
        std::lock_guard lock(sessionsMu);
        sessions.erase(s);
    }
};

namespace {

// One page's bridge connection. Reads calls, runs each on its own thread and
// writes replies (and events) through one queue so frames never interleave.
class BridgeSession : public std::enable_shared_from_this<BridgeSession> {
public:
    BridgeSession(tcp::socket&& socket, BrowserServer::Impl& server) : ws_(std::move(socket)), server_(server) {}

    void start(http::request<http::string_body> req) {
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.read_message_max(kMaxBridgeMessage);
        ws_.async_accept(req, beast::bind_front_handler(&BridgeSession::onAccept, shared_from_this()));
    }

    void send(std::string frame) {
        asio::post(ws_.get_executor(), [self = shared_from_this(), frame = std::move(frame)]() mutable {
            self->queue_.push_back(std::move(frame));
            if (self->queue_.size() == 1) self->writeNext();
        });
    }

    void close() {
        asio::post(ws_.get_executor(), [self = shared_from_this()] {
            beast::error_code ec;
            beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
            beast::get_lowest_layer(self->ws_).close();
        });
    }

private:
    void onAccept(beast::error_code ec) {
        if (ec) return;
        server_.add(shared_from_this());
        read();
    }

    void read() { ws_.async_read(buffer_, beast::bind_front_handler(&BridgeSession::onRead, shared_from_this())); }

    void onRead(beast::error_code ec, std::size_t) {
        if (ec) {
            server_.remove(shared_from_this());
            return;
        }
        std::string text = beast::buffers_to_string(buffer_.data());
        buffer_.consume(buffer_.size());
        json::Value id;
        auto call = pagebridge::parseCall(text, id);
        if (!call) {
            send(pagebridge::replyFrame(id, bridge::CallResult::failure(call.error().text())));
        } else {
            auto self = shared_from_this();
            json::Value callId = call->id;
            bridge::callAsync(
                server_.table, std::move(call->method), std::move(call->args),
                [self, callId](bridge::CallResult result) { self->send(pagebridge::replyFrame(callId, result)); });
        }
        read();
    }

    void writeNext() {
        ws_.text(true);
        ws_.async_write(asio::buffer(queue_.front()),
                        beast::bind_front_handler(&BridgeSession::onWrite, shared_from_this()));
    }

    void onWrite(beast::error_code ec, std::size_t) {
        if (ec) {
            queue_.clear();
            server_.remove(shared_from_this());
            return;
        }
        queue_.pop_front();
        if (!queue_.empty()) writeNext();
    }

    websocket::stream<beast::tcp_stream> ws_;
    BrowserServer::Impl& server_;
    beast::flat_buffer buffer_;
    std::deque<std::string> queue_;
};

// One HTTP connection: serves the page files, or hands a /bridge upgrade to
// a BridgeSession.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(tcp::socket&& socket, BrowserServer::Impl& server) : stream_(std::move(socket)), server_(server) {}

    void start() { read(); }

private:
    void read() {
        parser_.emplace();
        parser_->body_limit(64 * 1024);
        stream_.expires_after(std::chrono::seconds(60));
        http::async_read(stream_, buffer_, *parser_,
                         beast::bind_front_handler(&HttpSession::onRead, shared_from_this()));
    }

    void onRead(beast::error_code ec, std::size_t) {
        if (ec) {
            beast::error_code ignored;
            stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
            return;
        }
        auto req = parser_->release();
        std::string_view target(req.target().data(), req.target().size());
        std::string_view path = targetPath(target);
        bool upgrade = websocket::is_upgrade(req);

        RequestFacts facts;
        facts.host = std::string_view(req[http::field::host].data(), req[http::field::host].size());
        facts.target = target;
        facts.cookie = std::string_view(req[http::field::cookie].data(), req[http::field::cookie].size());
        auto origin = req.find(http::field::origin);
        facts.hasOrigin = origin != req.end();
        if (facts.hasOrigin) facts.origin = std::string_view(origin->value().data(), origin->value().size());
        facts.bridgeUpgrade = upgrade && path == "/bridge";

        AccessDecision access = decideAccess(facts, server_.port, server_.token);
        if (!access.allowed) return respond(plain(req, http::status::forbidden, "forbidden"));

        if (facts.bridgeUpgrade) {
            stream_.expires_never();
            std::make_shared<BridgeSession>(stream_.release_socket(), server_)->start(std::move(req));
            return;
        }
        if (upgrade) return respond(plain(req, http::status::not_found, "not found"));
        if (req.method() != http::verb::get && req.method() != http::verb::head) {
            auto res = plain(req, http::status::method_not_allowed, "method not allowed");
            res.set(http::field::allow, "GET, HEAD");
            return respond(std::move(res));
        }

        std::string body;
        std::string_view type;
        if (path == "/" || path == "/index.html") {
            body = server_.indexHtml;
            type = page::contentType("index.html");
        } else if (path == kBridgeScriptPath) {
            body = server_.runtimeJs;
            type = page::contentType("bridge.js");
        } else if (path.starts_with("/assets/") || path == page::kFaviconPath) {
            const page::PageFile* file = page::find(path);
            if (!file) return respond(plain(req, http::status::not_found, "not found"));
            body.assign(file->data);
            type = page::contentType(path);
        } else {
            return respond(plain(req, http::status::not_found, "not found"));
        }
        http::response<http::string_body> res{http::status::ok, req.version()};
        res.set(http::field::content_type, type);
        addPageHeaders(res);
        // The entry document changes with every build and carries the bridge;
        // the hashed assets can be cached.
        res.set(http::field::cache_control, path.starts_with("/assets/") ? "private, max-age=3600" : "no-store");
        if (access.setCookie) {
            res.set(http::field::set_cookie,
                    std::string(kTokenCookie) + "=" + server_.token + "; Path=/; HttpOnly; SameSite=Strict");
        }
        res.keep_alive(req.keep_alive());
        if (req.method() == http::verb::head) {
            res.content_length(body.size());
        } else {
            res.body() = std::move(body);
            res.prepare_payload();
        }
        respond(std::move(res));
    }

    static void addPageHeaders(http::response<http::string_body>& res) {
        res.set("Content-Security-Policy", page::kContentSecurityPolicy);
        res.set("X-Content-Type-Options", "nosniff");
        // The page URL carries the token; never hand it to another site.
        res.set("Referrer-Policy", "no-referrer");
        res.set(http::field::server, "TorvaneTool");
    }

    static http::response<http::string_body> plain(const http::request<http::string_body>& req, http::status status,
                                                   std::string_view text) {
        http::response<http::string_body> res{status, req.version()};
        res.set(http::field::content_type, "text/plain; charset=utf-8");
        addPageHeaders(res);
        res.keep_alive(false);
        res.body() = std::string(text);
        res.prepare_payload();
        return res;
    }

    void respond(http::response<http::string_body>&& res) {
        auto sp = std::make_shared<http::response<http::string_body>>(std::move(res));
        http::async_write(stream_, *sp, [self = shared_from_this(), sp](beast::error_code ec, std::size_t) {
            if (ec || sp->need_eof()) {
                beast::error_code ignored;
                self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                return;
            }
            self->read();
        });
    }

    beast::tcp_stream stream_;
    BrowserServer::Impl& server_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
};

}  // namespace

void BrowserServer::Impl::accept() {
    acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted) return;
        if (!ec) {
            // Bridge replies are small frames written as calls complete;
            // Nagle's algorithm would hold each one back for the peer's ACK.
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            std::make_shared<HttpSession>(std::move(socket), *this)->start();
        }
        accept();
    });
}

BrowserServer::BrowserServer(const bridge::MethodTable& table, std::string token)
    : impl_(std::make_unique<Impl>(table, std::move(token))) {
    const page::PageFile* index = page::find("/");
    impl_->indexHtml = pagebridge::injectScript(
        index ? index->data : std::string_view("<!doctype html><html><head></head><body></body></html>"),
        kBridgeScriptPath);
    impl_->runtimeJs = pagebridge::runtimeScript("browser", table.names());
}

BrowserServer::~BrowserServer() { stop(); }

Result<unsigned short> BrowserServer::start(unsigned short port) {
    beast::error_code ec;
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    impl_->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl_->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) impl_->acceptor.bind(endpoint, ec);
    if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Error("listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
    impl_->port = impl_->acceptor.local_endpoint().port();
    impl_->accept();
    for (int i = 0; i < 2; ++i) impl_->threads.emplace_back([this] { impl_->ioc.run(); });
    return impl_->port;
}

void BrowserServer::stop() {
    if (!impl_ || impl_->threads.empty()) return;
    asio::post(impl_->ioc, [this] {
        beast::error_code ec;
        impl_->acceptor.close(ec);
    });
    {
        std::lock_guard lock(impl_->sessionsMu);
        for (const auto& s : impl_->sessions) s->close();
        impl_->sessions.clear();
    }
    impl_->ioc.stop();
    for (auto& t : impl_->threads) {
        if (t.joinable()) t.join();
    }
    impl_->threads.clear();
}

std::string BrowserServer::url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

const std::string& BrowserServer::token() const { return impl_->token; }

void BrowserServer::emitEvent(std::string_view name, std::string data) {
    std::string frame = pagebridge::eventFrame(name, data);
    std::lock_guard lock(impl_->sessionsMu);
    for (const auto& s : impl_->sessions) s->send(frame);
}

Result<std::vector<ScreenInfo>> BrowserServer::screens() {
    // No window: the page's browser decides its own size.
    return std::vector<ScreenInfo>{};
}

Result<std::string> BrowserServer::chooseDirectory(const std::string&) {
    return Error("no native folder dialog in browser mode");
}

Result<std::string> BrowserServer::chooseSaveFile(const SaveFileOptions&) {
    return Error("no native save dialog in browser mode");
}

}  // namespace torvane::browser
