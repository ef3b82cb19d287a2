// A real HTTP/1.1 server on 127.0.0.1 for the HTTP client and replay tests.
// Each request is answered by a script: a normal answer, headers then a
// body that never comes, or no answer at all. The server stops when it is
// destroyed, and on its own after two minutes at most; a stalled answer
// ends when the client gives up, at the server's end, or after a minute.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httptest {

struct ReceivedRequest {
    std::string method;
    std::string target;
    // Names in lower case.
    std::map<std::string, std::string> headers;
    std::string body;
};

struct Reply {
    enum class Kind {
        Answer,
        // Sends the status line and headers (with a Content-Length of the
        // body's size) and then nothing more.
        HeadersThenStall,
        // Reads the request and never answers.
        Stall,
    };
    Kind kind = Kind::Answer;
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Called once per request, with the request's 0-based number.
using Script = std::function<Reply(const ReceivedRequest&, int index)>;

class Server {
public:
    explicit Server(Script script);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const { return port_; }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

    std::vector<ReceivedRequest> requests() const;
    // How many stalled answers ended because the client closed the
    // connection.
    int clientsGaveUp() const { return gaveUp_.load(); }
    // Waits (a minute at most) until that many clients have given up: the
    // server notices a closed connection a moment after the client has
    // moved on.
    int waitForClientsGaveUp(int count) const {
        for (int i = 0; i < 6000 && gaveUp_.load() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return gaveUp_.load();
    }

private:
    void acceptLoop();
    void serve(int fd);
    void stall(int fd);

    Script script_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> gaveUp_{0};
    std::chrono::steady_clock::time_point deadline_;
    mutable std::mutex mu_;
    std::vector<ReceivedRequest> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// A loopback port on which nothing listens, so connecting is refused.
int refusedPort();

// "Basic " and the Base64 of "user:password".
std::string basicAuthorization(const std::string& user, const std::string& password);

}  // namespace httptest
