#include "raw_websocket_peer.hpp"

#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>

#include "core/crypto.hpp"

namespace wstest {

namespace {

constexpr auto kLifetime = std::chrono::minutes(2);

bool waitReadable(int fd, RawPeer& peer, std::chrono::steady_clock::time_point until) {
    while (!peer.stopping() && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) return true;
    }
    return false;
}

std::string headerValue(const std::string& head, const std::string& name) {
    std::size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        at += 2;
        std::size_t colon = head.find(':', at);
        if (colon == std::string::npos) break;
        std::string key = head.substr(at, colon - at);
        for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (key == name) {
            std::size_t end = head.find("\r\n", colon);
            std::string value = head.substr(colon + 1, end - colon - 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            return value;
        }
    }
    return {};
}

}  // namespace

RawPeer::RawPeer(Script script) : script_(std::move(script)) {
    auto listener = testsupport::listenOnLoopback(4);
    listenFd_ = listener.fd;
    port_ = listener.port;
    thread_ = std::thread([this] { serve(); });
}

RawPeer::~RawPeer() {
    stopping_ = true;
    thread_.join();
    if (connFd_ >= 0) ::close(connFd_);
    ::close(listenFd_);
}

std::string RawPeer::url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/v2.1/nevo/ws"; }

void RawPeer::serve() {
    auto until = std::chrono::steady_clock::now() + kLifetime;
    if (!waitReadable(listenFd_, *this, until)) return;
    connFd_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connFd_ < 0) return;
    // A client that neither reads nor closes cannot hold the script forever.
    timeval tv{20, 0};
    ::setsockopt(connFd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (!waitReadable(connFd_, *this, until)) return;
        ssize_t n = ::read(connFd_, buf, sizeof buf);
        if (n <= 0) return;
        head.append(buf, static_cast<std::size_t>(n));
    }
    std::string key = headerValue(head, "sec-websocket-key") + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
    std::string accept =
        torvane::crypto::base64Encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
    if (!sendAll(connFd_,
                 "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Accept: " +
                     accept + "\r\n\r\n")) {
        return;
    }
    script_(connFd_, *this);
}

std::string serverFrameHeader(std::uint8_t opcode, std::uint64_t length, bool fin) {
    std::string out;
    out.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
    if (length < 126) {
        out.push_back(static_cast<char>(length));
    } else if (length <= 0xFFFF) {
        out.push_back(static_cast<char>(126));
        out.push_back(static_cast<char>(length >> 8));
        out.push_back(static_cast<char>(length & 0xFF));
    } else {
        out.push_back(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((length >> shift) & 0xFF));
    }
    return out;
}

std::string serverFrame(std::uint8_t opcode, std::string_view payload, bool fin) {
    return serverFrameHeader(opcode, payload.size(), fin) + std::string(payload);
}

void holdOpen(int fd, RawPeer& peer, bool drain) {
    auto until = std::chrono::steady_clock::now() + kLifetime;
    char buf[65536];
    while (!peer.stopping() && std::chrono::steady_clock::now() < until) {
        if (!drain) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0 && ::read(fd, buf, sizeof buf) <= 0) return;
    }
}

}  // namespace wstest
