// A real HTTP/1.1 server on 127.0.0.1 that plays a release server (the
// Gitea API, manifests, executables) for the update tests. Each request is
// answered by the test's script; an answer can carry no length (chunked,
// or ended by closing), stop halfway through its body and close, pause
// partway until the test lets it go on, or trickle slowly. The server stops when it is destroyed, and on its own
// after two minutes at most. Header-only so that the feature's tests can
// share it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/loopback_socket.hpp"

namespace releasetest {

using testsupport::sendAll;

struct ReceivedRequest {
    std::string method;
    std::string target;
    // Names in lower case.
    std::map<std::string, std::string> headers;

    bool has(const std::string& name) const { return headers.count(name) > 0; }
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

struct Reply {
    int status = 200;
    std::string reason;  // the standard one when empty
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Sent in chunks, with no Content-Length.
    bool chunked = false;
    // Sent with neither a Content-Length nor chunks: the body ends where
    // the connection closes, so a cut one looks complete to the client.
    bool untilClose = false;
    // Sends the body `trickleBytes` at a time with this pause before each
    // piece: a slow server that never stops (not with `chunked`).
    std::optional<std::chrono::milliseconds> trickleEvery;
    std::size_t trickleBytes = 1000;
    // Announces the whole body but closes the connection after this many
    // bytes of it.
    std::optional<std::size_t> cutAfter;
    // After this many bytes of the body, runs `paused` (which may wait for
    // the test) before sending the rest.
    std::optional<std::size_t> pauseAfter;
    std::function<void()> paused;
};

inline Reply jsonReply(std::string body) {
    return Reply{.headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
}

inline Reply redirect(const std::string& location, int status = 302) {
    return Reply{.status = status, .headers = {{"Location", location}}};
}

inline Reply notFound() { return Reply{.status = 404, .body = "not found"}; }

// Called once per request, with the request's 0-based number.
using Script = std::function<Reply(const ReceivedRequest&, int index)>;

class Server {
public:
    explicit Server(Script script)
        : script_(std::move(script)), deadline_(std::chrono::steady_clock::now() + std::chrono::minutes(2)) {
        auto listener = testsupport::listenOnLoopback(64);
        listenFd_ = listener.fd;
        port_ = listener.port;
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~Server() {
        stopping_ = true;
        acceptor_.join();
        for (auto& t : workers_) t.join();
        ::close(listenFd_);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const { return port_; }
    // The same server under another name: "localhost" is another host to a
    // client, though it reaches the same socket.
    std::string url(const std::string& path = "", const std::string& host = "127.0.0.1") const {
        return "http://" + host + ":" + std::to_string(port_) + path;
    }

    std::vector<ReceivedRequest> requests() const {
        std::lock_guard lock(mu_);
        return requests_;
    }

private:
    static std::string lower(std::string s) {
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }
    static std::string trim(const std::string& s) {
        auto b = s.find_first_not_of(" \t");
        if (b == std::string::npos) return "";
        auto e = s.find_last_not_of(" \t\r");
        return s.substr(b, e - b + 1);
    }
    static bool readable(int fd, int ms) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }
    static const char* standardReason(int status) {
        switch (status) {
            case 200: return "OK";
            case 204: return "No Content";
            case 301: return "Moved Permanently";
            case 302: return "Found";
            case 307: return "Temporary Redirect";
            case 401: return "Unauthorized";
            case 404: return "Not Found";
            case 500: return "Internal Server Error";
            default: return "Status";
        }
    }

    void acceptLoop() {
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

    void serve(int fd) {
        std::string data;
        char buf[4096];
        std::size_t end;
        while ((end = data.find("\r\n\r\n")) == std::string::npos) {
            if (stopping_) return;
            if (!readable(fd, 50)) continue;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return;
            data.append(buf, static_cast<std::size_t>(n));
        }
        ReceivedRequest req;
        const std::string head = data.substr(0, end);
        const std::size_t lineEnd = head.find("\r\n");
        const std::string requestLine = head.substr(0, lineEnd);
        const auto sp1 = requestLine.find(' ');
        const auto sp2 = requestLine.rfind(' ');
        req.method = requestLine.substr(0, sp1);
        req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
        std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (pos < head.size()) {
            std::size_t next = head.find("\r\n", pos);
            if (next == std::string::npos) next = head.size();
            const std::string line = head.substr(pos, next - pos);
            if (auto colon = line.find(':'); colon != std::string::npos) {
                req.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
            }
            pos = next + 2;
        }
        int index;
        {
            std::lock_guard lock(mu_);
            index = static_cast<int>(requests_.size());
            requests_.push_back(req);
        }
        const Reply reply = script_(req, index);
        answer(fd, reply);
    }

    void answer(int fd, const Reply& reply) {
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                          (reply.reason.empty() ? standardReason(reply.status) : reply.reason) + "\r\n";
        for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
        if (reply.chunked) {
            out += "Transfer-Encoding: chunked\r\n";
        } else if (reply.status != 204 && !reply.untilClose) {
            out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        }
        out += "Connection: close\r\n\r\n";
        if (!sendAll(fd, out)) return;

        std::string_view body = reply.body;
        if (reply.cutAfter) body = body.substr(0, *reply.cutAfter);
        auto sendBody = [&](std::string_view part) {
            if (reply.trickleEvery) {
                while (!part.empty() && !stopping_) {
                    std::this_thread::sleep_for(*reply.trickleEvery);
                    const auto piece = part.substr(0, reply.trickleBytes);
                    if (!sendAll(fd, piece)) return false;
                    part.remove_prefix(piece.size());
                }
                return part.empty();
            }
            if (!reply.chunked) return sendAll(fd, part);
            // Pieces of at most 10,000 bytes, so a client cannot learn the
            // size from the first one.
            while (!part.empty()) {
                const auto piece = part.substr(0, 10000);
                char size[32];
                std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                if (!sendAll(fd, size) || !sendAll(fd, piece) || !sendAll(fd, "\r\n")) return false;
                part.remove_prefix(piece.size());
            }
            return true;
        };
        if (reply.pauseAfter && *reply.pauseAfter < body.size()) {
            if (!sendBody(body.substr(0, *reply.pauseAfter))) return;
            if (reply.paused) reply.paused();
            body.remove_prefix(*reply.pauseAfter);
        }
        if (!sendBody(body)) return;
        if (reply.cutAfter) return;  // closed with the body incomplete
        if (reply.chunked && !sendAll(fd, "0\r\n\r\n")) return;
        ::shutdown(fd, SHUT_WR);
        // Let the client read everything before the socket closes.
        char buf[4096];
        while (!stopping_ && readable(fd, 1000) && ::recv(fd, buf, sizeof buf, 0) > 0) {}
    }

    Script script_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::chrono::steady_clock::time_point deadline_;
    mutable std::mutex mu_;
    std::vector<ReceivedRequest> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace releasetest
