#include "shell/browser/bridge_session.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <sys/socket.h>

#include <utility>

#include "shell/page_bridge.hpp"

namespace torvane::browser {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Lane = shell::Outbox::Lane;
using When = shell::Outbox::When;

namespace {

// Bridge messages carry whole documents (an SVG export in Base64, a large
// request); far more than any page sends, far less than memory.
constexpr std::size_t kMaxBridgeMessage = 256u * 1024 * 1024;
// How much of a page's socket is read at a time.
constexpr std::size_t kReadChunk = 64 * 1024;
// How long the opening handshake of a page may take.
constexpr auto kHandshakeTimeout = std::chrono::seconds(30);
// Calls of one page running or waiting for a worker. Beyond it the page's
// next frames stay unread until some are answered, so a page that floods
// calls is held back by TCP instead of filling memory. Half the call pool:
// a page whose calls all block (behind a peer that never reads) still
// leaves workers for the other pages.
constexpr std::size_t kMaxCallsInFlight = 128;

shell::OutboxLimits pageLimits() {
    shell::OutboxLimits limits;
    limits.frameOverhead = kFrameOverhead;
    // Events written in one go at most: a reply that comes in meanwhile
    // waits for no more than this before it goes ahead of the events still
    // queued.
    limits.batchEventBytes = 256 * 1024;
    return limits;
}

std::uint8_t kindOf(WsOpcode opcode) { return static_cast<std::uint8_t>(opcode); }

}  // namespace

BridgeSession::BridgeSession(tcp::socket&& socket, BridgeSessionHost& host)
    : executor_(socket.get_executor()),
      socket_(std::move(socket)),
      host_(host),
      reader_(kMaxBridgeMessage),
      chunk_(kReadChunk),
      outbox_(host.drainGate(), pageLimits()) {}

void BridgeSession::start(Request req) {
    // Beast checks the upgrade request and writes the 101 answer; the
    // socket comes back for the frames.
    auto ws = std::make_shared<websocket::stream<beast::tcp_stream>>(std::move(socket_));
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = kHandshakeTimeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws->set_option(timeouts);
    // Listed before the answer goes out, so that every event emitted once
    // the page has its answer reaches it; events wait in the outbox until
    // the socket is back.
    host_.sessionOpened(shared_from_this());
    ws->async_accept(req, [self = shared_from_this(), ws](beast::error_code ec) {
        if (ec) return self->finish();
        {
            std::lock_guard lock(self->mu_);
            if (self->closed_) return;
            self->socket_ = ws->next_layer().release_socket();
            if (self->outbox_.open()) self->sendQueuedLocked();
        }
        self->readMore();
    });
}

void BridgeSession::sendEvent(std::string frame) { enqueue(WsOpcode::Text, std::move(frame), Lane::Event); }

void BridgeSession::holdEvent(std::string frame) {
    enqueue(WsOpcode::Text, std::move(frame), Lane::Event, When::AtFlush);
}

void BridgeSession::flush() {
    std::lock_guard lock(mu_);
    if (closed_ || closing_) return;
    if (outbox_.flush()) sendQueuedLocked();
}

void BridgeSession::close() {
    asio::post(executor_, [self = shared_from_this()] { self->finish(); });
}

// ---- reading ----

void BridgeSession::readMore() {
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

// Whether the page's frames should wait in the socket: its outbox is full,
// or it has as many calls going as it may. Called under mu_.
bool BridgeSession::holdReading() const { return outbox_.full() || callsInFlight_ >= kMaxCallsInFlight; }

// Reads on when the reasons to hold reading are gone. Called under mu_.
bool BridgeSession::takeResume() {
    if (!readPaused_ || holdReading() || closed_ || closing_) return false;
    readPaused_ = false;
    return true;
}

void BridgeSession::onRead(beast::error_code ec, std::size_t n) {
    if (ec) return finish();
    reader_.feed(std::string_view(chunk_.data(), n), incoming_);
    for (auto& in : incoming_) pending_.push_back(std::move(in));
    incoming_.clear();
    readMore();
}

// Handles the frames read so far. One read holds hundreds of small calls,
// so the cap on calls in flight is kept call by call: the rest wait here,
// and reading pauses, until some are answered. False when frames are left
// waiting (or the session is ending).
bool BridgeSession::handlePending() {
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

void BridgeSession::handle(WsIncoming& in) {
    switch (in.kind) {
        case WsIncoming::Kind::Message: dispatch(in.payload); break;
        case WsIncoming::Kind::Ping: enqueue(WsOpcode::Pong, std::move(in.payload), Lane::Reply); break;
        case WsIncoming::Kind::Pong: break;
        case WsIncoming::Kind::Close:
            // Answer with the page's own code (none when it gave none).
            closeWith(in.code == 1005 ? std::string() : closePayload(in.code));
            break;
        case WsIncoming::Kind::Fail: closeWith(closePayload(in.code, in.payload)); break;
    }
}

void BridgeSession::dispatch(const std::string& text) {
    json::Value id;
    auto call = pagebridge::parseCall(text, id);
    if (!call) {
        enqueue(WsOpcode::Text, pagebridge::replyFrame(id, bridge::CallResult::failure(call.error().text())),
                Lane::Reply);
        return;
    }
    {
        std::lock_guard lock(mu_);
        if (closed_ || closing_) return;
        ++callsInFlight_;
        // Counted before the session can close: a server that finds its
        // sessions closed then also finds this call still running.
        host_.callStarted();
    }
    bridge::callAsync(host_.methods(), std::move(call->method), std::move(call->args),
                      [self = shared_from_this(), callId = std::move(call->id)](bridge::CallResult result) mutable {
                          self->enqueue(WsOpcode::Text, pagebridge::replyFrame(callId, result), Lane::Reply);
                          self->callAnswered();
                          // The session is let go before the server hears the
                          // call ended: a server waiting for its calls may
                          // then take everything of its sessions down.
                          BridgeSessionHost& host = self->host_;
                          self.reset();
                          host.callEnded();
                      });
}

void BridgeSession::callAnswered() {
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
// thread costs several times the send. Frames queued while a write is under
// way join the next batch, with no wake-up either. What the socket does not
// take at once is left to the strand, which goes on as the socket drains,
// many frames per write.
void BridgeSession::enqueue(WsOpcode opcode, std::string payload, Lane lane, When when) {
    std::lock_guard lock(mu_);
    if (closed_ || closing_) return;
    if (outbox_.push(lane, shell::OutgoingFrame{std::move(payload), kindOf(opcode)}, when)) sendQueuedLocked();
}

// Ends the conversation: the close frame goes out after the replies already
// queued, and the events still waiting are dropped with the page.
void BridgeSession::closeWith(std::string payload) {
    std::lock_guard lock(mu_);
    if (closed_ || closing_) return;
    outbox_.dropEvents();
    closing_ = true;
    if (outbox_.push(Lane::Reply, shell::OutgoingFrame{std::move(payload), kindOf(WsOpcode::Close)})) {
        sendQueuedLocked();
    }
}

// Writes batches while the socket takes them. Called under mu_ by the
// holder of the send turn, which it keeps (a write left to the strand) or
// hands back (nothing more queued).
void BridgeSession::sendQueuedLocked() {
    for (;;) {
        if (closed_) return;
        if (batch_.frames.empty()) {
            if (!outbox_.takeBatch(batch_)) return;
            writer_.layout(batch_);
        }
        switch (writer_.sendNow(socket_.native_handle())) {
            case FrameWriter::Progress::Failed:
                asio::post(executor_, [self = shared_from_this()] { self->finish(); });
                return;
            case FrameWriter::Progress::Blocked:
                // The socket is full: the rest of the batch goes to Asio as
                // a real write, which the strand finishes as the socket
                // drains. Not a wait for writability: the reactor watches
                // edges, and one that came between the failed send and the
                // wait would be missed, leaving the page without its frames.
                // A write is tried first and queued atomically with respect
                // to the reactor's events.
                asio::post(executor_, [self = shared_from_this()] {
                    asio::async_write(self->socket_, self->writer_.remainder(),
                                      [self](beast::error_code ec, std::size_t) {
                                          if (ec) return self->finish();
                                          std::lock_guard lock(self->mu_);
                                          if (self->closed_) return;
                                          self->batchSentLocked();
                                          self->sendQueuedLocked();
                                      });
                });
                return;
            case FrameWriter::Progress::Done: batchSentLocked(); break;
        }
    }
}

void BridgeSession::batchSentLocked() {
    bool closeFrame = false;
    for (const auto& f : batch_.frames) {
        if (f.kind == kindOf(WsOpcode::Close)) closeFrame = true;
    }
    outbox_.sent(batch_.bytes);
    batch_.frames.clear();
    batch_.bytes = 0;
    if (takeResume()) asio::post(executor_, [self = shared_from_this()] { self->readMore(); });
    if (closeFrame) {
        ::shutdown(socket_.native_handle(), SHUT_WR);
        asio::post(executor_, [self = shared_from_this()] { self->finish(); });
    }
}

void BridgeSession::finish() {
    std::shared_ptr<BridgeSession> self = shared_from_this();
    {
        std::lock_guard lock(mu_);
        if (closed_) return;
        closed_ = true;
        outbox_.close();
        // Under the lock, so that no sender is using the descriptor.
        beast::error_code ignored;
        socket_.close(ignored);
    }
    host_.sessionClosed(self);
}

}  // namespace torvane::browser
