// Accepts the connections of browser mode's server on 127.0.0.1. A file
// descriptor table that runs full would make accepting fail at once, over
// and over: the acceptor then turns away one waiting connection with a
// descriptor it keeps in reserve for that (so the browser sees it closed
// rather than left hanging) and rests before it accepts again.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>

#include "core/result.hpp"

namespace torvane::browser {

class ConnectionAcceptor {
public:
    using Handler = std::function<void(boost::asio::ip::tcp::socket socket)>;

    explicit ConnectionAcceptor(boost::asio::io_context& ioc);
    ~ConnectionAcceptor();
    ConnectionAcceptor(const ConnectionAcceptor&) = delete;
    ConnectionAcceptor& operator=(const ConnectionAcceptor&) = delete;

    // Binds 127.0.0.1:port (0 picks a free port) and returns the bound port.
    Result<unsigned short> listen(unsigned short port);
    // Hands every accepted connection, Nagle's algorithm off, to `onAccepted`
    // on a strand of its own, until close().
    void start(Handler onAccepted);
    // Stops accepting. Must run on the io_context.
    void close();

private:
    void accept();
    void shedOneConnection();

    boost::asio::io_context& ioc_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer backoff_;
    Handler onAccepted_;
    // Held open so that, with every other descriptor taken, one is still
    // there to accept a waiting connection and close it.
    int spareDescriptor_ = -1;
};

}  // namespace torvane::browser
