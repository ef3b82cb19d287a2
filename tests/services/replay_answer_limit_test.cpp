// The log search client against a server whose answer never ends: it stops
// at the size limit, once, instead of reading until the time limit on every
// attempt.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "services/replay/service.hpp"
#include "support/loopback_socket.hpp"

using namespace torvane;

namespace {

// Answers every request with 200 and a body that goes on until the client
// hangs up: chunked without end, or announcing a length it never sends.
class EndlessAnswerServer {
public:
    explicit EndlessAnswerServer(bool announceLength) : announceLength_(announceLength) {
        auto listener = testsupport::listenOnLoopback(8);
        fd_ = listener.fd;
        port_ = listener.port;
        thread_ = std::thread([this] { serve(); });
    }
    ~EndlessAnswerServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int connections() const { return connections_.load(); }
    std::size_t bodyBytesSent() const { return sent_.load(); }

private:
    void serve() {
        auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!stop_ && std::chrono::steady_clock::now() < until) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            ++connections_;
            timeval tv{20, 0};
            ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            std::string head;
            char buf[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                head.append(buf, static_cast<std::size_t>(n));
            }
            std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
            answer += announceLength_ ? "Content-Length: 100000000000\r\n\r\n" : "Transfer-Encoding: chunked\r\n\r\n";
            bool ok = testsupport::sendAll(c, answer);
            const std::string piece(64 * 1024, ' ');
            std::string chunk = announceLength_ ? piece : "10000\r\n" + piece + "\r\n";
            while (ok && !stop_ && sent_ < (std::size_t{1} << 32)) {
                ok = testsupport::sendAll(c, chunk);
                if (ok) sent_ += piece.size();
            }
            ::close(c);
        }
    }

    bool announceLength_;
    int fd_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<std::size_t> sent_{0};
    std::thread thread_;
};

}  // namespace

TEST(ReplayService, AnAnswerPastTheSizeLimitFailsAtOnce) {
    for (bool announceLength : {false, true}) {
        EndlessAnswerServer server(announceLength);
        ReplayOptions options;
        options.sleep = [](std::chrono::milliseconds) {};
        ReplayService replay(LogSearchSettings{server.baseUrl(), "ovixreadr", "Pw0rd!Secret#123"}, options);
        auto result = replay.LoadBySID("abc");
        ASSERT_FALSE(result.ok()) << announceLength;
        EXPECT_EQ(result.error().text(), "ELK 响应过大: 超过上限 67108864 字节") << announceLength;
        // One attempt: asking again would only bring the same flood again.
        EXPECT_EQ(server.connections(), 1) << announceLength;
        if (announceLength) {
            // An announced length over the limit is refused before the body.
            EXPECT_LT(server.bodyBytesSent(), std::size_t{64} << 20);
        }
    }
}
