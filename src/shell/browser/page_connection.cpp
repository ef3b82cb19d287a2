/*
 * Serves one browser connection's HTTP requests, one at a time. read() arms a fresh parser with a
 * body limit and an idle timeout; onRead() puts the request's headers to decideAccess, then either
 * hands the socket and request to the site's openBridge for /bridge upgrades or answers with the
 * index page, the bridge runtime, an asset or an error. respond() writes the reply and then reads
 * the next request, or shuts the connection down if the reply ends it. Each handler holds a shared
 * pointer to the connection, so it lives exactly as long as an operation is pending.
 */
#include "shell/browser/page_connection.hpp"

#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <utility>

#include "shell/browser/access_policy.hpp"
#include "shell/page_files.hpp"

namespace torvane::browser {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

namespace {

// The largest request body read; the page only ever sends GET requests.
constexpr std::size_t kMaxRequestBody = 64 * 1024;
// How long a browser's connection may sit idle between requests.
constexpr auto kIdleTimeout = std::chrono::seconds(60);

// Every reply, errors included, carries the same security headers.
template <class Response>
void addPageHeaders(Response& res) {
    res.set("Content-Security-Policy", page::kContentSecurityPolicy);
    res.set("X-Content-Type-Options", "nosniff");
    // The page URL carries the token; never hand it to another site.
    res.set("Referrer-Policy", "no-referrer");
    res.set(http::field::server, "TorvaneTool");
}

// Error replies always end the connection: keep_alive(false) makes need_eof() true, so respond()
// shuts down after writing instead of reading again.
http::response<http::string_body> plain(const PageSite::Request& req, http::status status, std::string_view text) {
    http::response<http::string_body> res{status, req.version()};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    addPageHeaders(res);
    res.keep_alive(false);
    res.body() = std::string(text);
    res.prepare_payload();
    return res;
}

}  // namespace

PageConnection::PageConnection(tcp::socket&& socket, const PageSite& site) : stream_(std::move(socket)), site_(site) {}

// A parser is emplaced per request because onRead releases the message out of it; the idle timer
// is reset each time.
void PageConnection::read() {
    parser_.emplace();
    parser_->body_limit(kMaxRequestBody);
    stream_.expires_after(kIdleTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&PageConnection::onRead, shared_from_this()));
}

void PageConnection::onRead(beast::error_code ec, std::size_t) {
    // On any read failure, such as the idle timeout or a body over kMaxRequestBody, the sending
    // side is shut and no read is queued, so the connection ends when this handler returns.
    if (ec) {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        return;
    }
    auto req = parser_->release();
    std::string_view target(req.target().data(), req.target().size());
    std::string_view path = targetPath(target);
    bool upgrade = websocket::is_upgrade(req);

    // facts and path are views into req, so req may be moved only on the bridge branch, after
    // which none of them is read.
    RequestFacts facts;
    facts.host = std::string_view(req[http::field::host].data(), req[http::field::host].size());
    // The header counts, not only the first values, go to decideAccess.
    facts.hostHeaders = req.count(http::field::host);
    facts.originHeaders = req.count(http::field::origin);
    facts.target = target;
    facts.cookie = std::string_view(req[http::field::cookie].data(), req[http::field::cookie].size());
    auto origin = req.find(http::field::origin);
    // hasOrigin tells a missing Origin apart from an empty one.
    facts.hasOrigin = origin != req.end();
    if (facts.hasOrigin) facts.origin = std::string_view(origin->value().data(), origin->value().size());
    // Only an upgrade aimed at /bridge opens the bridge; any other upgrade gets a 404 below.
    facts.bridgeUpgrade = upgrade && path == "/bridge";

    // A malformed request is answered 400 before any allow check gives 403.
    AccessDecision access = decideAccess(facts, site_.port, site_.token);
    if (access.badRequest) return respond(plain(req, http::status::bad_request, "bad request"));
    if (!access.allowed) return respond(plain(req, http::status::forbidden, "forbidden"));

    if (facts.bridgeUpgrade) {
        // The idle timeout is cleared so it cannot fire on the long-lived bridge socket; once
        // released, the socket belongs to the bridge and this connection reads no more.
        stream_.expires_never();
        site_.openBridge(stream_.release_socket(), std::move(req));
        return;
    }
    if (upgrade) return respond(plain(req, http::status::not_found, "not found"));
    // Only GET and HEAD are served; anything else gets 405 with an Allow header.
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
        auto res = plain(req, http::status::method_not_allowed, "method not allowed");
        res.set(http::field::allow, "GET, HEAD");
        return respond(std::move(res));
    }

    std::string body;
    std::string_view type;
    if (path == "/" || path == "/index.html") {
        body = site_.indexHtml;
        type = page::contentType("index.html");
    } else if (path == kBridgeScriptPath) {
        body = site_.runtimeJs;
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
    // The cookie's name depends on the port, so servers on different ports keep separate tokens.
    if (access.setCookie) {
        res.set(http::field::set_cookie,
                tokenCookieName(site_.port) + "=" + site_.token + "; Path=/; HttpOnly; SameSite=Strict");
    }
    res.keep_alive(req.keep_alive());
    // A HEAD reply states the length a GET would have, but sends no body.
    if (req.method() == http::verb::head) {
        res.content_length(body.size());
    } else {
        res.body() = std::move(body);
        res.prepare_payload();
    }
    respond(std::move(res));
}

void PageConnection::respond(Response&& res) {
    // The response is held in a shared pointer captured by the handler, so it stays alive until
    // async_write finishes with it.
    auto sp = std::make_shared<Response>(std::move(res));
    http::async_write(stream_, *sp, [self = shared_from_this(), sp](beast::error_code ec, std::size_t) {
        // need_eof() is true when the reply ends the connection, from an error reply or a request
        // that did not keep alive; otherwise the next request is read.
        if (ec || sp->need_eof()) {
            beast::error_code ignored;
            self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
            return;
        }
        self->read();
    });
}

}  // namespace torvane::browser
