// A WebSocket server on 127.0.0.1 that, once the opening handshake is done,
// talks through the raw socket: it can send what no WebSocket library would
// (a header announcing terabytes, fragments without end) or simply never
// read. It serves one connection, and ends when destroyed or after two
// minutes at most.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "support/loopback_socket.hpp"

namespace wstest {

class RawPeer {
public:
    // `script` gets the connected socket after the handshake. It should
    // return once `stopping()` is true.
    using Script = std::function<void(int fd, RawPeer& peer)>;
    explicit RawPeer(Script script);
    ~RawPeer();
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    std::string url() const;
    bool stopping() const { return stopping_.load(); }

private:
    void serve();

    Script script_;
    int listenFd_ = -1;
    int connFd_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// An unmasked frame header, as a server writes it, announcing `length`.
std::string serverFrameHeader(std::uint8_t opcode, std::uint64_t length, bool fin = true);
// A whole unmasked frame.
std::string serverFrame(std::uint8_t opcode, std::string_view payload, bool fin = true);
using testsupport::sendAll;
// Waits until the peer stops (`peer.stopping()`) or two minutes pass,
// reading and dropping whatever the client sends when `drain` is set.
void holdOpen(int fd, RawPeer& peer, bool drain);

}  // namespace wstest
