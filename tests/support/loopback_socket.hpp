// Plain sockets for the fake peers of tests: a listener on 127.0.0.1 at a
// port the system picks, and a write that sends everything or reports the
// connection gone.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string_view>

namespace testsupport {

struct LoopbackListener {
    int fd = -1;
    unsigned short port = 0;
};

// Only ever on loopback: no test peer is reachable from outside.
inline LoopbackListener listenOnLoopback(int backlog) {
    LoopbackListener listener;
    listener.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener.fd, backlog);
    socklen_t len = sizeof addr;
    ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&addr), &len);
    listener.port = ntohs(addr.sin_port);
    return listener;
}

// Writes all of `bytes`; false once the connection is gone.
inline bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace testsupport
