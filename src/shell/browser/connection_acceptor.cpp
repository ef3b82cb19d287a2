#include "shell/browser/connection_acceptor.hpp"

#include <boost/asio/strand.hpp>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <utility>

namespace torvane::browser {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// How long accepting rests when every file descriptor is taken.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

int openSpareDescriptor() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

bool outOfDescriptors(const boost::system::error_code& ec) {
    return ec == asio::error::no_descriptors ||
           (ec.category() == boost::system::system_category() &&
            (ec.value() == ENFILE || ec.value() == ENOBUFS || ec.value() == ENOMEM));
}

}  // namespace

ConnectionAcceptor::ConnectionAcceptor(asio::io_context& ioc) : ioc_(ioc), acceptor_(ioc), backoff_(ioc) {}

ConnectionAcceptor::~ConnectionAcceptor() {
    if (spareDescriptor_ >= 0) ::close(spareDescriptor_);
}

Result<unsigned short> ConnectionAcceptor::listen(unsigned short port) {
    boost::system::error_code ec;
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Error("listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
    spareDescriptor_ = openSpareDescriptor();
    return acceptor_.local_endpoint().port();
}

void ConnectionAcceptor::start(Handler onAccepted) {
    onAccepted_ = std::move(onAccepted);
    accept();
}

void ConnectionAcceptor::close() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    backoff_.cancel();
}

void ConnectionAcceptor::accept() {
    acceptor_.async_accept(asio::make_strand(ioc_), [this](boost::system::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted) return;
        if (!ec) {
            // Bridge replies are small frames written as calls complete;
            // Nagle's algorithm would hold each one back for the peer's ACK.
            boost::system::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            onAccepted_(std::move(socket));
            accept();
            return;
        }
        if (!outOfDescriptors(ec)) {
            accept();  // a connection that went away before it was taken
            return;
        }
        // Accepting again at once would fail again at once, and spin. Turn
        // away one waiting connection, so it is closed rather than left
        // hanging, and try again a little later.
        shedOneConnection();
        backoff_.expires_after(kAcceptBackoff);
        backoff_.async_wait([this](boost::system::error_code waited) {
            if (!waited) accept();
        });
    });
}

void ConnectionAcceptor::shedOneConnection() {
    if (spareDescriptor_ >= 0) {
        ::close(spareDescriptor_);
        spareDescriptor_ = -1;
    }
    pollfd waiting{acceptor_.native_handle(), POLLIN, 0};
    if (::poll(&waiting, 1, 0) > 0) {
        int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    spareDescriptor_ = openSpareDescriptor();
}

}  // namespace torvane::browser
