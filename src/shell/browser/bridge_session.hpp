// One page's bridge connection: the WebSocket /bridge, framed by hand over
// the TCP socket once the opening handshake is done. Calls run on the
// worker pool; their replies and the events leave through the page's
// outbox, replies first, written by its FrameWriter in as few socket writes
// as the framing allows. Everything that touches the socket runs on the
// session's strand; the outbox is also filled from other threads, under the
// session's lock.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/backlog.hpp"
#include "bridge/method_table.hpp"
#include "shell/browser/frame_writer.hpp"
#include "shell/browser/websocket_framing.hpp"
#include "shell/outbox.hpp"

namespace torvane::browser {

class BridgeSession;

// What a session needs from the server that accepted it.
class BridgeSessionHost {
public:
    virtual const bridge::MethodTable& methods() const = 0;
    // Where the producers wait while this page's outbox, or another's, is full.
    virtual bridge::DrainGate& drainGate() = 0;
    // The session takes events from now on, until it is closed.
    virtual void sessionOpened(const std::shared_ptr<BridgeSession>& session) = 0;
    virtual void sessionClosed(const std::shared_ptr<BridgeSession>& session) = 0;
    // A call of a page starts, and has been answered with nothing of the
    // session held any more; the server waits for its calls before it goes.
    virtual void callStarted() = 0;
    virtual void callEnded() = 0;

protected:
    ~BridgeSessionHost() = default;
};

class BridgeSession : public std::enable_shared_from_this<BridgeSession> {
public:
    using Request = boost::beast::http::request<boost::beast::http::string_body>;

    BridgeSession(boost::asio::ip::tcp::socket&& socket, BridgeSessionHost& host);

    // Answers the upgrade request and starts reading the page's frames.
    void start(Request request);

    // An event for the page; held ones wait for flush().
    void sendEvent(std::string frame);
    void holdEvent(std::string frame);
    void flush();

    // Ends the connection at once, on the session's strand.
    void close();

private:
    // ---- reading ----
    void readMore();
    bool holdReading() const;
    bool takeResume();
    void onRead(boost::system::error_code ec, std::size_t n);
    bool handlePending();
    void handle(WsIncoming& in);
    void dispatch(const std::string& text);
    void callAnswered();

    // ---- writing ----
    void enqueue(WsOpcode opcode, std::string payload, shell::Outbox::Lane lane,
                 shell::Outbox::When when = shell::Outbox::When::Now);
    void closeWith(std::string payload);
    void sendQueuedLocked();
    void batchSentLocked();
    void finish();

    // The session's strand, kept apart from socket_, which the handshake
    // replaces while other threads may already post to the session.
    boost::asio::ip::tcp::socket::executor_type executor_;
    boost::asio::ip::tcp::socket socket_;
    BridgeSessionHost& host_;
    WsClientReader reader_;
    std::vector<char> chunk_;
    std::vector<WsIncoming> incoming_;
    std::deque<WsIncoming> pending_;  // read, not yet handled

    std::mutex mu_;
    shell::Outbox outbox_;
    std::size_t callsInFlight_ = 0;
    // The batch being written, for the holder of the send turn.
    shell::OutboxBatch batch_;
    FrameWriter writer_;
    bool readPaused_ = false;
    bool closing_ = false;
    bool closed_ = false;
};

}  // namespace torvane::browser
