// The watchdog of a connection's end. Once the WebSocket layer has given up
// on the connection (the peer sent a close frame, or a message over the
// limit, or broke the protocol), it sends its close frame and waits for the
// peer to close the TCP connection before the pending read completes. A peer
// that never does would hold the reader for good: after a grace the socket's
// reading side is shut, which ends that wait as if the peer had closed, and
// the read completes with the reason it failed. Runs on the connection's
// io_context, and is only touched from there.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>

namespace torvane {

// How often the watch looks whether the WebSocket layer is still open.
inline constexpr std::chrono::milliseconds kClosingCheckInterval{500};
// How long the peer has to close the TCP connection once the WebSocket layer
// has given up on it.
inline constexpr std::chrono::milliseconds kClosingGrace{2000};

class ClosingWatch {
public:
    // `finished` says whether the reader has ended or the connection is
    // being closed by us (the watch then ends); `layerOpen` whether the
    // WebSocket layer still counts the connection as open; `giveUp` shuts
    // the socket's reading side.
    ClosingWatch(boost::asio::io_context& ioc, std::function<bool()> finished, std::function<bool()> layerOpen,
                 std::function<void()> giveUp);

    void start() { scheduleCheck(); }
    void cancel() { timer_.cancel(); }

private:
    void scheduleCheck();

    boost::asio::steady_timer timer_;
    std::function<bool()> finished_;
    std::function<bool()> layerOpen_;
    std::function<void()> giveUp_;
    // Checks in a row that found the layer closed.
    int closedChecks_ = 0;
};

}  // namespace torvane
