#include "services/websocket/beast_transport.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <sys/socket.h>

#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "services/websocket/closing_watch.hpp"
#include "services/websocket/write_stall_watch.hpp"

namespace torvane {

namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

// What an Error says when our own closeNow ended the read, whatever the
// layer below reported.
constexpr const char* kClosedLocally = "use of closed network connection";

// How much of a message is read at a time. Reading a message in steps of
// this size means memory grows with the bytes that arrived, never with the
// length a frame header claims.
constexpr std::size_t kReadStep = 64 * 1024;
// A read buffer that grew for a large message is given back after it, so a
// connection does not keep its largest message's worth of memory for good.
constexpr std::size_t kKeptReadCapacity = 1024 * 1024;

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
          stallWatch_(*ioc_, options.writeStallLimit, [this] { onWriteStalled(); }),
          closingWatch_(
              *ioc_,
              [this] {
                  std::lock_guard lock(mu_);
                  return ended_ || closing_;
              },
              [this] { return ws_->is_open(); }, [this] { ::shutdown(nativeSocket(), SHUT_RD); }),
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
        net::post(*ioc_, [this] { closingWatch_.start(); });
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
                stallWatch_.writeStarted(nativeSocket());
                ws_->text(true);
                ws_->async_write(net::buffer(frame), [this, &done](beast::error_code ec, std::size_t) {
                    stallWatch_.writeEnded();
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
                cancelTimers();
                done.set_value(ec);
            });
        }
        beast::error_code ec = closed.get();
        if (ec) return Error(ec.message());
        return okStatus();
    }

private:
    int nativeSocket() { return beast::get_lowest_layer(*ws_).socket().native_handle(); }

    void cancelTimers() {
        pauseTimer_.cancel();
        stallWatch_.cancel();
        closingWatch_.cancel();
    }

    // The peer has taken in nothing of a write for the stall limit: the
    // socket is closed, so the write (and all waiting behind it) fails.
    void onWriteStalled() {
        {
            std::lock_guard lock(mu_);
            stalled_ = true;
        }
        beast::error_code ignored;
        beast::get_lowest_layer(*ws_).socket().close(ignored);
    }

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
            cancelTimers();
            work_.reset();
        }
        onEnd_(*failure);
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

    Error readError(const beast::error_code& ec) const {
        if (ec == websocket::error::closed) {
            const auto& reason = ws_->reason();
            return Error(peerCloseText(reason.code, std::string_view(reason.reason.data(), reason.reason.size())));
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
    // The reader's pause and the watchdogs (io_context thread only).
    net::steady_timer pauseTimer_;
    bool resumed_ = false;
    WriteStallWatch stallWatch_;
    ClosingWatch closingWatch_;
    std::shared_ptr<ResumeLink> link_;

    std::mutex mu_;
    bool started_ = false;
    bool closing_ = false;
    bool ended_ = false;
    bool stalled_ = false;
    std::string endText_;
    std::thread reader_;
};

}  // namespace

std::unique_ptr<WebSocketTransport> openedTransport(std::unique_ptr<net::io_context> ioc,
                                                    std::unique_ptr<PlainWebSocket> ws, const DialOptions& options) {
    return std::make_unique<BeastTransport<PlainWebSocket>>(std::move(ioc), nullptr, std::move(ws), options);
}

std::unique_ptr<WebSocketTransport> openedTransport(std::unique_ptr<net::io_context> ioc,
                                                    std::unique_ptr<ssl::context> tls, std::unique_ptr<TlsWebSocket> ws,
                                                    const DialOptions& options) {
    return std::make_unique<BeastTransport<TlsWebSocket>>(std::move(ioc), std::move(tls), std::move(ws), options);
}

}  // namespace torvane
