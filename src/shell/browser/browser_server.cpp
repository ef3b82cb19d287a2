#include "shell/browser/browser_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "bridge/backlog.hpp"
#include "core/log.hpp"
#include "shell/browser/access_policy.hpp"
#include "shell/browser/websocket_framing.hpp"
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
// How much of a page's socket is read at a time.
constexpr std::size_t kReadChunk = 64 * 1024;
// Events written in one go at most: a reply that comes in meanwhile waits
// for no more than this before it goes ahead of the events still queued.
constexpr std::size_t kEventBatchBytes = 256 * 1024;
// Events a reader may leave waiting for the end of its burst: beyond this a
// write starts at once, so a long flood still reaches the page steadily.
constexpr std::size_t kHeldEventBytes = 64 * 1024;
// Payloads up to this size are copied next to their frame header, so that a
// burst of small frames leaves as one contiguous buffer; larger ones are
// written from where they are.
constexpr std::size_t kCopiedPayload = 16 * 1024;
// What a queued frame counts for besides its payload: its largest header.
constexpr std::size_t kFrameOverhead = 10;
// Calls of one page running or waiting for a worker. Beyond it the page's
// next frames stay unread until some are answered, so a page that floods
// calls is held back by TCP instead of filling memory. Half the call pool:
// a page whose calls all block (behind a peer that never reads) still
// leaves workers for the other pages.
constexpr std::size_t kMaxCallsInFlight = 128;
// How long the accept loop rests when every file descriptor is taken.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

class BridgeSession;

}  // namespace

struct BrowserServer::Impl {
    const bridge::MethodTable& table;
    std::string token;
    asio::io_context ioc{2};
    tcp::acceptor acceptor{ioc};
    asio::steady_timer acceptBackoff{ioc};
    // Held open so that, with every other descriptor taken, one is still
    // there to accept a waiting connection and close it.
    int spareDescriptor = -1;
    unsigned short port = 0;
    std::vector<std::thread> threads;
    std::string indexHtml;
    std::string runtimeJs;
    // The WebSocket readers wait here while some page's queue is full.
    bridge::DrainGate drain;

    std::mutex sessionsMu;
    std::set<std::shared_ptr<BridgeSession>> sessions;

    Impl(const bridge::MethodTable& t, std::string tok) : table(t), token(std::move(tok)) {}
    ~Impl() {
        if (spareDescriptor >= 0) ::close(spareDescriptor);
    }
    void accept();
    void shedOneConnection();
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

// One page's bridge connection, framed by hand over the TCP socket once the
// opening handshake is done. Calls run on the worker pool; their replies and
// the events go out through one queue, replies first, as few socket writes
// as the framing allows. Everything that touches the socket runs on the
// session's strand; the queue is also filled from other threads, under mu_.
class BridgeSession : public std::enable_shared_from_this<BridgeSession> {
public:
    BridgeSession(tcp::socket&& socket, BrowserServer::Impl& server)
        : executor_(socket.get_executor()),
          socket_(std::move(socket)),
          server_(server),
          reader_(kMaxBridgeMessage),
          chunk_(kReadChunk),
          meter_(server.drain) {}

    void start(http::request<http::string_body> req) {
        // Beast checks the upgrade request and writes the 101 answer; the
        // socket comes back for the frames.
        auto ws = std::make_shared<websocket::stream<beast::tcp_stream>>(std::move(socket_));
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = std::chrono::seconds(30);
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        ws->set_option(timeouts);
        // Listed before the answer goes out, so that every event emitted
        // once the page has its answer reaches it; events wait in the queue
        // until the socket is back.
        server_.add(shared_from_this());
        ws->async_accept(req, [self = shared_from_this(), ws](beast::error_code ec) {
            if (ec) return self->finish();
            {
                std::lock_guard lock(self->mu_);
                if (self->closed_) return;
                self->socket_ = ws->next_layer().release_socket();
                self->accepted_ = true;
                if (!self->writing_ && (!self->first_.empty() || !self->events_.empty())) {
                    self->writing_ = true;
                    self->sendQueuedLocked();
                }
            }
            self->readMore();
        });
    }

    void sendEvent(std::string frame) { enqueue(WsOpcode::Text, std::move(frame), Lane::Event); }
    void holdEvent(std::string frame) { enqueue(WsOpcode::Text, std::move(frame), Lane::Event, Send::Later); }

    // Starts a write for what holdEvent left waiting.
    void flush() {
        std::lock_guard lock(mu_);
        if (closed_ || writing_ || !accepted_ || (first_.empty() && events_.empty())) return;
        writing_ = true;
        sendQueuedLocked();
    }

    void close() {
        asio::post(executor_, [self = shared_from_this()] { self->finish(); });
    }

private:
    enum class Lane { First, Event };
    enum class Send { Now, Later };
    struct Outgoing {
        WsOpcode opcode;
        std::string payload;
    };

    // ---- reading ----

    void readMore() {
        if (!handlePending()) return;
        if (reader_.ended()) return;  // the closing frame is on its way
        {
            std::lock_guard lock(mu_);
            if (closed_ || closing_) return;
            if (holdReading()) {
                readPaused_ = true;
                return;
            }
        }
        socket_.async_read_some(asio::buffer(chunk_),
                                beast::bind_front_handler(&BridgeSession::onRead, shared_from_this()));
    }

    // Whether the page's frames should wait in the socket: its queue is
    // full, or it has as many calls going as it may. Called under mu_.
    bool holdReading() const { return meter_.full() || callsInFlight_ >= kMaxCallsInFlight; }

    // Reads on when the reasons to hold reading are gone. Called under mu_.
    bool takeResume() {
        if (!readPaused_ || holdReading() || closed_ || closing_) return false;
        readPaused_ = false;
        return true;
    }

    void onRead(beast::error_code ec, std::size_t n) {
        if (ec) return finish();
        reader_.feed(std::string_view(chunk_.data(), n), incoming_);
        for (auto& in : incoming_) pending_.push_back(std::move(in));
        incoming_.clear();
        readMore();
    }

    // Handles the frames read so far. One read holds hundreds of small
    // calls, so the cap on calls in flight is kept call by call: the rest
    // wait here, and reading pauses, until some are answered. False when
    // frames are left waiting (or the session is ending).
    bool handlePending() {
        while (!pending_.empty()) {
            if (pending_.front().kind == WsIncoming::Kind::Message) {
                std::lock_guard lock(mu_);
                if (closed_ || closing_) {
                    pending_.clear();
                    return false;
                }
                if (callsInFlight_ >= kMaxCallsInFlight) {
                    readPaused_ = true;
                    return false;
                }
            }
            WsIncoming in = std::move(pending_.front());
            pending_.pop_front();
            handle(in);
        }
        return true;
    }

    void handle(WsIncoming& in) {
        switch (in.kind) {
            case WsIncoming::Kind::Message: dispatch(in.payload); break;
            case WsIncoming::Kind::Ping: enqueue(WsOpcode::Pong, std::move(in.payload), Lane::First); break;
            case WsIncoming::Kind::Pong: break;
            case WsIncoming::Kind::Close:
                // Answer with the page's own code (none when it gave none).
                closeWith(in.code == 1005 ? std::string() : closePayload(in.code));
                break;
            case WsIncoming::Kind::Fail: closeWith(closePayload(in.code, in.payload)); break;
        }
    }

    void dispatch(const std::string& text) {
        json::Value id;
        auto call = pagebridge::parseCall(text, id);
        if (!call) {
            enqueue(WsOpcode::Text, pagebridge::replyFrame(id, bridge::CallResult::failure(call.error().text())),
                    Lane::First);
            return;
        }
        {
            std::lock_guard lock(mu_);
            ++callsInFlight_;
        }
        bridge::callAsync(server_.table, std::move(call->method), std::move(call->args),
                          [self = shared_from_this(), callId = std::move(call->id)](bridge::CallResult result) {
                              self->enqueue(WsOpcode::Text, pagebridge::replyFrame(callId, result), Lane::First);
                              self->callAnswered();
                          });
    }

    void callAnswered() {
        bool resume = false;
        {
            std::lock_guard lock(mu_);
            --callsInFlight_;
            resume = takeResume();
        }
        if (resume) asio::post(executor_, [self = shared_from_this()] { self->readMore(); });
    }

    // ---- writing ----

    // Queues a frame. A frame that finds no write under way is sent straight
    // from its own thread (a worker with a reply, a WebSocket reader with an
    // event) with a non-blocking send: on this kind of machine waking another
    // thread costs several times the send. Frames queued while a write is
    // under way join the next batch, with no wake-up either. What the socket
    // does not take at once is left to the strand, which goes on as the
    // socket drains, many frames per write. A frame sent Later waits for
    // flush() unless kHeldEventBytes are waiting.
    void enqueue(WsOpcode opcode, std::string payload, Lane lane, Send when = Send::Now) {
        std::lock_guard lock(mu_);
        if (closed_ || closing_) return;
        queueLocked(opcode, std::move(payload), lane, when);
    }

    // Ends the conversation: the close frame goes out after the replies
    // already queued, and the events still waiting are dropped with the page.
    void closeWith(std::string payload) {
        std::lock_guard lock(mu_);
        if (closed_ || closing_) return;
        std::size_t dropped = 0;
        for (const auto& e : events_) dropped += e.payload.size() + kFrameOverhead;
        events_.clear();
        meter_.remove(dropped);
        closing_ = true;
        queueLocked(WsOpcode::Close, std::move(payload), Lane::First, Send::Now);
    }

    // Called under mu_.
    void queueLocked(WsOpcode opcode, std::string payload, Lane lane, Send when) {
        std::size_t size = payload.size() + kFrameOverhead;
        (lane == Lane::First ? first_ : events_).push_back(Outgoing{opcode, std::move(payload)});
        meter_.add(size);
        if (writing_ || !accepted_) return;
        if (when == Send::Later) {
            heldBytes_ += size;
            if (heldBytes_ < kHeldEventBytes) return;
        }
        writing_ = true;
        sendQueuedLocked();
    }

    // Moves the next batch from the queues into sending_ and lays it out in
    // buffers_: replies ahead of events queued before them, events up to
    // kEventBatchBytes. False when nothing is queued. Called under mu_.
    bool takeBatchLocked() {
        heldBytes_ = 0;
        for (auto& f : first_) sending_.push_back(std::move(f));
        first_.clear();
        std::size_t eventBytes = 0;
        while (!events_.empty() &&
               (eventBytes == 0 || eventBytes + events_.front().payload.size() <= kEventBatchBytes)) {
            eventBytes += events_.front().payload.size();
            sending_.push_back(std::move(events_.front()));
            events_.pop_front();
        }
        if (sending_.empty()) return false;
        // Small frames are copied behind their headers into one buffer;
        // large payloads are written in place between the pieces of it.
        std::size_t arenaSize = 0;
        for (const auto& o : sending_) {
            arenaSize += kFrameOverhead + (o.payload.size() <= kCopiedPayload ? o.payload.size() : 0);
        }
        arena_.clear();
        arena_.reserve(arenaSize);
        std::vector<std::pair<std::size_t, const std::string*>> pieces;  // arena end offset, or a payload
        for (const auto& o : sending_) {
            appendFrameHeader(arena_, o.opcode, o.payload.size());
            if (o.payload.size() <= kCopiedPayload) {
                arena_.append(o.payload);
            } else {
                pieces.emplace_back(arena_.size(), nullptr);
                pieces.emplace_back(0, &o.payload);
            }
        }
        pieces.emplace_back(arena_.size(), nullptr);
        buffers_.clear();
        std::size_t from = 0;
        for (const auto& [end, payload] : pieces) {
            if (payload) {
                buffers_.emplace_back(payload->data(), payload->size());
            } else if (end > from) {
                buffers_.emplace_back(arena_.data() + from, end - from);
                from = end;
            }
        }
        sent_ = 0;
        return true;
    }

    // Sends queued frames while the socket takes them. Called under mu_ by
    // the holder of the write turn (writing_), which it keeps or gives up.
    void sendQueuedLocked() {
        for (;;) {
            if (closed_) return;
            if (sending_.empty() && !takeBatchLocked()) {
                writing_ = false;
                return;
            }
            iovec iov[64];
            int count = 0;
            std::size_t skip = sent_;
            std::size_t total = 0;
            for (const auto& b : buffers_) {
                total += b.size();
                if (skip >= b.size()) {
                    skip -= b.size();
                    continue;
                }
                if (count < 64) {
                    iov[count].iov_base = const_cast<char*>(static_cast<const char*>(b.data()) + skip);
                    iov[count].iov_len = b.size() - skip;
                    ++count;
                }
                skip = 0;
            }
            msghdr message{};
            message.msg_iov = iov;
            message.msg_iovlen = static_cast<std::size_t>(count);
            ssize_t n = ::sendmsg(socket_.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                asio::post(executor_, [self = shared_from_this()] { self->finish(); });
                return;
            }
            if (n > 0) sent_ += static_cast<std::size_t>(n);
            if (sent_ < total) {
                // The socket is full: the rest of the batch goes to Asio as
                // a real write, which the strand finishes as the socket
                // drains. Not a wait for writability: the reactor watches
                // edges, and one that came between the failed send and the
                // wait would be missed, leaving the page without its frames.
                // A write is tried first and queued atomically with respect
                // to the reactor's events.
                remainder_.clear();
                std::size_t skip = sent_;
                for (const auto& b : buffers_) {
                    if (skip >= b.size()) {
                        skip -= b.size();
                        continue;
                    }
                    remainder_.emplace_back(static_cast<const char*>(b.data()) + skip, b.size() - skip);
                    skip = 0;
                }
                asio::post(executor_, [self = shared_from_this()] {
                    asio::async_write(self->socket_, self->remainder_, [self](beast::error_code ec, std::size_t) {
                        if (ec) return self->finish();
                        std::lock_guard lock(self->mu_);
                        if (self->closed_) return;
                        self->batchSentLocked();
                        self->sendQueuedLocked();
                    });
                });
                return;
            }
            batchSentLocked();
        }
    }

    void batchSentLocked() {
        std::size_t written = 0;
        bool closeFrame = false;
        for (const auto& o : sending_) {
            written += o.payload.size() + kFrameOverhead;
            if (o.opcode == WsOpcode::Close) closeFrame = true;
        }
        sending_.clear();
        meter_.remove(written);
        if (takeResume()) asio::post(executor_, [self = shared_from_this()] { self->readMore(); });
        if (closeFrame) {
            ::shutdown(socket_.native_handle(), SHUT_WR);
            asio::post(executor_, [self = shared_from_this()] { self->finish(); });
        }
    }

    void finish() {
        std::shared_ptr<BridgeSession> self = shared_from_this();
        {
            std::lock_guard lock(mu_);
            if (closed_) return;
            closed_ = true;
            meter_.clear();
            first_.clear();
            events_.clear();
            // Under the lock, so that no sender is using the descriptor.
            beast::error_code ignored;
            socket_.close(ignored);
        }
        server_.remove(self);
    }

    // The session's strand, kept apart from socket_, which the handshake
    // replaces while other threads may already post to the session.
    tcp::socket::executor_type executor_;
    tcp::socket socket_;
    BrowserServer::Impl& server_;
    WsClientReader reader_;
    std::vector<char> chunk_;
    std::vector<WsIncoming> incoming_;
    std::deque<WsIncoming> pending_;  // read, not yet handled

    std::mutex mu_;
    std::deque<Outgoing> first_;  // replies and control frames
    std::deque<Outgoing> events_;
    bridge::BacklogMeter meter_;
    std::size_t callsInFlight_ = 0;
    // The batch being sent and how far, for the holder of the write turn.
    bool writing_ = false;
    bool accepted_ = false;  // the opening handshake is answered: frames may go
    std::vector<Outgoing> sending_;
    std::string arena_;
    std::vector<asio::const_buffer> buffers_;
    std::vector<asio::const_buffer> remainder_;  // what a parked write still has to send
    std::size_t sent_ = 0;
    std::size_t heldBytes_ = 0;  // queued Later since the last batch was taken
    bool readPaused_ = false;
    bool closing_ = false;
    bool closed_ = false;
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
        facts.hostHeaders = req.count(http::field::host);
        facts.originHeaders = req.count(http::field::origin);
        facts.target = target;
        facts.cookie = std::string_view(req[http::field::cookie].data(), req[http::field::cookie].size());
        auto origin = req.find(http::field::origin);
        facts.hasOrigin = origin != req.end();
        if (facts.hasOrigin) facts.origin = std::string_view(origin->value().data(), origin->value().size());
        facts.bridgeUpgrade = upgrade && path == "/bridge";

        AccessDecision access = decideAccess(facts, server_.port, server_.token);
        if (access.badRequest) return respond(plain(req, http::status::bad_request, "bad request"));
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
                    tokenCookieName(server_.port) + "=" + server_.token + "; Path=/; HttpOnly; SameSite=Strict");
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
            accept();
            return;
        }
        const bool outOfDescriptors = ec == asio::error::no_descriptors ||
                                      (ec.category() == boost::system::system_category() &&
                                       (ec.value() == ENFILE || ec.value() == ENOBUFS || ec.value() == ENOMEM));
        if (!outOfDescriptors) {
            accept();  // a connection that went away before it was taken
            return;
        }
        // Accepting again at once would fail again at once, and spin. Turn
        // away one waiting connection, so it is closed rather than left
        // hanging, and try again a little later.
        shedOneConnection();
        acceptBackoff.expires_after(kAcceptBackoff);
        acceptBackoff.async_wait([this](beast::error_code waited) {
            if (!waited) accept();
        });
    });
}

void BrowserServer::Impl::shedOneConnection() {
    if (spareDescriptor >= 0) {
        ::close(spareDescriptor);
        spareDescriptor = -1;
    }
    pollfd waiting{acceptor.native_handle(), POLLIN, 0};
    if (::poll(&waiting, 1, 0) > 0) {
        int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    spareDescriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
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
    impl_->spareDescriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    impl_->accept();
    for (int i = 0; i < 2; ++i) impl_->threads.emplace_back([this] { impl_->ioc.run(); });
    return impl_->port;
}

void BrowserServer::stop() {
    if (!impl_ || impl_->threads.empty()) return;
    asio::post(impl_->ioc, [this] {
        beast::error_code ec;
        impl_->acceptor.close(ec);
        impl_->acceptBackoff.cancel();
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
    std::size_t left = impl_->sessions.size();
    for (const auto& s : impl_->sessions) s->sendEvent(--left == 0 ? std::move(frame) : frame);
}

void BrowserServer::queueEvent(std::string_view name, std::string data) {
    std::string frame = pagebridge::eventFrame(name, data);
    std::lock_guard lock(impl_->sessionsMu);
    std::size_t left = impl_->sessions.size();
    for (const auto& s : impl_->sessions) s->holdEvent(--left == 0 ? std::move(frame) : frame);
}

void BrowserServer::flushEvents() {
    std::lock_guard lock(impl_->sessionsMu);
    for (const auto& s : impl_->sessions) s->flush();
}

bool BrowserServer::readyForMore(std::function<void()> resume) { return impl_->drain.readyForMore(std::move(resume)); }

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
