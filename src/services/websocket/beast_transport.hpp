// An open WebSocket connection, as the dialer hands it over: the one reader
// of the connection on a thread of its own, running the connection's
// io_context; writes and closes are posted to that io_context, so the
// stream is only ever touched from its thread. Only the dialer includes
// this header: everything else sees the WebSocketTransport interface.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

#include <memory>

#include "services/websocket/dial_target.hpp"
#include "services/websocket/transport.hpp"

namespace torvane {

// The transport of a stream whose opening handshake is done; it owns the
// io_context the stream lives on and, for wss, the TLS context.
std::unique_ptr<WebSocketTransport> openedTransport(std::unique_ptr<boost::asio::io_context> ioc,
                                                    std::unique_ptr<PlainWebSocket> ws, const DialOptions& options);
std::unique_ptr<WebSocketTransport> openedTransport(std::unique_ptr<boost::asio::io_context> ioc,
                                                    std::unique_ptr<boost::asio::ssl::context> tls,
                                                    std::unique_ptr<TlsWebSocket> ws, const DialOptions& options);

}  // namespace torvane
