// The network side of a WebSocket connection, behind an interface free of
// Asio and Beast so that only websocket_transport.cpp pays for their headers.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace torvane {

class WebSocketTransport {
public:
    using FrameHandler = std::function<void(std::string_view frame)>;
    using EndHandler = std::function<void(const Error& error)>;

    // Closes the connection if still open and waits for its reader to end,
    // so the handlers are never called after destruction.
    virtual ~WebSocketTransport() = default;

    // Starts the one reader of the connection on a thread of its own. Every
    // whole data frame, text or binary, goes to onFrame; when reading fails
    // the socket is closed, onEnd gets the error and the reader ends.
    virtual void startReading(FrameHandler onFrame, EndHandler onEnd) = 0;

    // Writes one whole text frame and waits until it is written. Callers
    // serialise their writes; reading goes on meanwhile.
    virtual Status writeText(std::string frame) = 0;

    // Closes the socket at once, without a closing handshake; the pending
    // read then fails. Later calls do nothing.
    virtual Status closeNow() = 0;
};

struct DialOptions {
    // The whole dial, opening handshake included.
    std::chrono::milliseconds timeout = std::chrono::seconds(45);
};

// Dials a ws or wss URL: TLS with certificate and host-name verification for
// wss, through the HTTP proxy that the environment names for the scheme, with
// no extra headers, no subprotocol and no compression.
Result<std::unique_ptr<WebSocketTransport>> dialWebSocket(std::string_view url, const DialOptions& options);

}  // namespace torvane
