/*
 * Serves scripted HTTP/1.1 answers on a loopback port for client tests. The constructor opens the
 * listener and starts an accept thread. Each connection then gets a worker thread, which reads one
 * request, records it under the mutex, and passes it with its arrival index to the script. The
 * worker then answers and closes, sends only the head and stalls, or stalls at once. Every wait
 * polls in 50 ms steps and checks stopping_, so the destructor, which sets that flag, can join the
 * acceptor and then the workers.
 */
#include "http_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/crypto.hpp"
#include "support/loopback_socket.hpp"

namespace httptest {

namespace {

using testsupport::sendAll;

// These bound how long the acceptor keeps accepting and how long a stall lasts, even if the
// destructor never runs.
constexpr auto kServerLifetime = std::chrono::minutes(2);
constexpr auto kLongestStall = std::chrono::minutes(1);

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Strips spaces and tabs at the start, and spaces, tabs and CR at the end; an all-blank string
// gives an empty one. Example: " text/plain\r" gives "text/plain".
std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Waits up to `ms` for the socket to become readable; false on time-out.
bool readable(int fd, int ms) {
    // A hang-up or an error also makes poll return a positive count, so the caller's next recv
    // sees 0 or -1 and stops.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

// Reason phrases exist only for the statuses the tests use. Any other status gets a fixed
// placeholder word, since clients go by the number.
const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 302: return "Found";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// Content-Length always gives the body's size, even when only the head is sent, so a client facing
// HeadersThenStall waits for bytes that never come. Connection: close ends the connection with
// each exchange.
std::string head(const Reply& reply) {
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
    return out;
}

}  // namespace

// The acceptor thread starts last, after the listener and port it uses are set.
Server::Server(Script script)
    : script_(std::move(script)), deadline_(std::chrono::steady_clock::now() + kServerLifetime) {
    auto listener = testsupport::listenOnLoopback(64);
    listenFd_ = listener.fd;
    port_ = listener.port;
    acceptor_ = std::thread([this] { acceptLoop(); });
}

// The acceptor is joined first, so workers_ stops growing before the workers are joined. The
// listener closes only after nothing polls it.
Server::~Server() {
    stopping_ = true;
    acceptor_.join();
    for (auto& t : workers_) t.join();
    ::close(listenFd_);
}

// A copy is taken under the lock, since workers append while tests read.
std::vector<ReceivedRequest> Server::requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

// Only this thread adds to workers_; the destructor touches it only after joining this thread.
void Server::acceptLoop() {
    while (!stopping_ && std::chrono::steady_clock::now() < deadline_) {
        if (!readable(listenFd_, 50)) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        workers_.emplace_back([this, fd] {
            serve(fd);
            ::close(fd);
        });
    }
}

// Reads until the blank line that ends the head, then splits the request line at its first and
// last space ("GET /a HTTP/1.1" gives GET and /a). Headers are keyed by trimmed lowercase name.
// Exactly Content-Length more bytes are read as the body; without that header, the body is empty.
void Server::serve(int fd) {
    std::string data;
    char buf[4096];
    // Waits in 50 ms steps for more bytes. It returns false when the peer closed, recv failed, or
    // the server is stopping.
    auto readMore = [&]() {
        while (!stopping_) {
            if (!readable(fd, 50)) continue;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return false;
            data.append(buf, static_cast<std::size_t>(n));
            return true;
        }
        return false;
    };
    std::size_t end;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
        if (!readMore()) return;
    }
    ReceivedRequest req;
    std::string headText = data.substr(0, end);
    std::size_t lineEnd = headText.find("\r\n");
    std::string requestLine = headText.substr(0, lineEnd);
    auto sp1 = requestLine.find(' ');
    auto sp2 = requestLine.rfind(' ');
    req.method = requestLine.substr(0, sp1);
    req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = lineEnd == std::string::npos ? headText.size() : lineEnd + 2;
    while (pos < headText.size()) {
        std::size_t next = headText.find("\r\n", pos);
        if (next == std::string::npos) next = headText.size();
        std::string line = headText.substr(pos, next - pos);
        auto colon = line.find(':');
        if (colon != std::string::npos) req.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
        pos = next + 2;
    }
    std::size_t want = 0;
    if (auto it = req.headers.find("content-length"); it != req.headers.end()) want = std::stoul(it->second);
    // Bytes already held past the end of the head (end + 4) count toward the body, so a body that
    // arrived with the head needs no further read.
    while (data.size() - (end + 4) < want) {
        if (!readMore()) return;
    }
    req.body = data.substr(end + 4, want);

    // index is the request's arrival order across all connections, 0 for the first. It is taken
    // under the same lock as the push, so it matches the request's place in requests_.
    int index;
    {
        std::lock_guard lock(mu_);
        index = static_cast<int>(requests_.size());
        requests_.push_back(req);
    }
    Reply reply = script_(req, index);
    switch (reply.kind) {
        case Reply::Kind::Answer:
            // Shutting the write side tells the client the answer is complete. The loop below then
            // drains what the client still sends until it closes, stays quiet for a second, or the
            // server stops.
            sendAll(fd, head(reply) + reply.body);
            ::shutdown(fd, SHUT_WR);
            // Let the client read everything before the socket closes.
            while (!stopping_ && readable(fd, 1000) && ::recv(fd, buf, sizeof buf, 0) > 0) {}
            return;
        case Reply::Kind::HeadersThenStall:
            sendAll(fd, head(reply));
            stall(fd);
            return;
        case Reply::Kind::Stall: stall(fd); return;
    }
}

// Holds the connection open without answering, reading and discarding any input. When the client
// closes or recv fails, gaveUp_ counts it; otherwise the stall ends at the time limit or when the
// server stops.
void Server::stall(int fd) {
    const auto until = std::chrono::steady_clock::now() + kLongestStall;
    char buf[256];
    while (!stopping_ && std::chrono::steady_clock::now() < until) {
        if (!readable(fd, 50)) continue;
        if (::recv(fd, buf, sizeof buf, 0) <= 0) {
            ++gaveUp_;
            return;
        }
    }
}

int refusedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // The address was zero-initialised, so its port is 0 and bind lets the system pick a free
    // port, which getsockname then reads back.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    // Bound but not listening: connections to it are refused, and no other
    // socket can take the port while this one is open. It is closed by the
    // process's end; the few ports this costs do not matter.
    return ntohs(addr.sin_port);
}

// The header value the client is expected to send for these credentials: Basic followed by the
// base64 of user:password.
std::string basicAuthorization(const std::string& user, const std::string& password) {
    return "Basic " + torvane::crypto::base64Encode(user + ":" + password);
}

}  // namespace httptest
