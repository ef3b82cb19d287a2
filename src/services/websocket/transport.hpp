// The network side of a WebSocket connection, behind an interface free of
// Asio and Beast so that only the dialer and the open connection
// (dialer.cpp, beast_transport.cpp) pay for their headers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace torvane {

class WebSocketTransport {
public:
    using FrameHandler = std::function<void(std::string_view frame)>;
    using EndHandler = std::function<void(const Error& error)>;
    // Asked after every frame whether to read on. When it answers false the
    // reader reads nothing more (so TCP holds the peer back) until the
    // `resume` it was handed has been called, from any thread.
    using PaceHandler = std::function<bool(std::function<void()> resume)>;
    // Called on the reader's thread when it has handed over frames and is
    // about to wait for the peer: the end of a burst.
    using IdleHandler = std::function<void()>;

    // Closes the connection if still open and waits for its reader to end,
    // so the handlers are never called after destruction.
    virtual ~WebSocketTransport() = default;

    // Starts the one reader of the connection on a thread of its own. Every
    // whole data message, text or binary, goes to onFrame; when reading
    // fails (a message over the size limit included) the socket is closed,
    // onEnd gets the error and the reader ends.
    virtual void startReading(FrameHandler onFrame, EndHandler onEnd, PaceHandler pace = {},
                              IdleHandler onIdle = {}) = 0;

    // Writes one whole text frame and waits until it is written. Callers
    // serialise their writes; reading goes on meanwhile. A write during which
    // the peer takes in nothing for the stall limit fails, and ends the
    // connection: whoever waits to write after it is released at once.
    virtual Status writeText(std::string frame) = 0;

    // Closes the socket at once, without a closing handshake; the pending
    // read then fails. Later calls do nothing.
    virtual Status closeNow() = 0;
};

inline constexpr std::size_t kDefaultMaxMessageBytes = 64u * 1024 * 1024;

struct DialOptions {
    // The whole dial, opening handshake included.
    std::chrono::milliseconds timeout = std::chrono::seconds(45);
    // The largest message read, fragments together. A longer one ends the
    // connection; nothing is allocated for a length a header announces
    // before its bytes have arrived.
    std::size_t maxMessageBytes = kDefaultMaxMessageBytes;
    // How long a write may wait for the peer to take in any of it.
    std::chrono::milliseconds writeStallLimit = std::chrono::seconds(30);
};

// The error that ends a connection whose peer sent a message over the limit.
std::string messageTooBigText(std::size_t limit);
// The error of a connection the peer ended with a close frame:
// "websocket: close 1011 (internal server error): boom".
std::string peerCloseText(int code, std::string_view reason);
// The close code of the close frame that ended a connection, when its
// reading ended with the peer's closing handshake; none for any other end
// (a reset, end of file without a close frame, a local close).
std::optional<int> closeCodeOf(const Error& readError);

// The error of a write during which the peer took in nothing for `limit`.
std::string writeStalledText(std::chrono::milliseconds limit);

// Dials a ws or wss URL: TLS with certificate and host-name verification for
// wss, through the HTTP proxy that the environment names for the scheme, with
// no extra headers, no subprotocol and no compression. A dial under way ends
// with "dial cancelled" soon after `cancelled` is set.
Result<std::unique_ptr<WebSocketTransport>> dialWebSocket(std::string_view url, const DialOptions& options,
                                                          const std::atomic<bool>* cancelled = nullptr);

}  // namespace torvane
