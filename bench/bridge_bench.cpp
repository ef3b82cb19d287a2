// The bridge at the speed of the socket, measured as a new user meets it:
// the real program in browser mode, driven over loopback, each figure beside
// a plain WebSocket reference measured in the same run with the same client.
//
//   round trips  a trivial call (Greet) with 1 and 8 calls in flight, against
//                the same client and a plain WebSocket echo server
//   frames       a peer floods JSON frames of 64 bytes and 1 KiB; the page's
//                events per second against a plain WebSocket client reading
//                the same peer directly
//
// The client is Beast, synchronous, on its own thread: measured alone
// against the echo server first, it is far faster than either path, so the
// references are not bound by it. TORVANE_BIN names the program (default:
// torvanetool beside this benchmark); RUNS the repetitions (median shown).
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

constexpr auto kRoundTripTime = std::chrono::seconds(3);

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// ---- the program under test ----

class Program {
public:
    explicit Program(const std::string& binary) {
        home_ = std::filesystem::temp_directory_path() / ("torvane-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(home_);
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> env = {"HOME=" + home_.string()};
        for (char** e = environ; *e; ++e) {
            if (std::string_view(*e).starts_with("HOME=")) continue;
            env.emplace_back(*e);
        }
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string serve = "--serve", port = "--port", zero = "0";
        std::string bin = binary;
        char* argv[] = {bin.data(), serve.data(), port.data(), zero.data(), nullptr};
        if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        // The serving line, then the console account, read and dropped as a
        // terminal would take it.
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        std::smatch m;
        if (std::regex_search(line, m, std::regex(R"(127\.0\.0\.1:(\d+)/\?token=([A-Za-z0-9_-]+))"))) {
            port_ = static_cast<unsigned short>(std::stoi(m[1]));
            token_ = m[2];
        }
        drain_ = std::thread([fd = out[0]] {
            char buf[65536];
            while (read(fd, buf, sizeof buf) > 0) {}
            close(fd);
        });
    }
    ~Program() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (drain_.joinable()) drain_.join();
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }
    bool ok() const { return port_ != 0; }
    unsigned short port() const { return port_; }
    const std::string& token() const { return token_; }

private:
    std::filesystem::path home_;
    pid_t pid_ = -1;
    unsigned short port_ = 0;
    std::string token_;
    std::thread drain_;
};

// ---- loopback servers of the harness ----

// Accepts WebSocket connections and runs `serve` on each, on a thread of its
// own, until the server goes.
template <class Serve>
class Server {
public:
    explicit Server(Serve serve) : serve_(std::move(serve)), acceptor_(ioc_, {asio::ip::make_address("127.0.0.1"), 0}) {
        thread_ = std::thread([this] {
            for (;;) {
                tcp::socket socket(ioc_);
                beast::error_code ec;
                acceptor_.accept(socket, ec);
                if (ec) return;
                socket.set_option(tcp::no_delay(true));
                sessions_.emplace_back([this, s = std::move(socket)]() mutable {
                    websocket::stream<tcp::socket> ws(std::move(s));
                    beast::error_code ec;
                    ws.accept(ec);
                    if (!ec) serve_(ws);
                });
            }
        });
    }
    ~Server() {
        // Wakes the blocked accept, which then fails and ends the loop.
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        thread_.join();
        beast::error_code ec;
        acceptor_.close(ec);
        for (auto& t : sessions_) t.join();
    }
    unsigned short port() const { return acceptor_.local_endpoint().port(); }

private:
    Serve serve_;
    asio::io_context ioc_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::vector<std::thread> sessions_;
};

void echo(websocket::stream<tcp::socket>& ws) {
    beast::flat_buffer buffer;
    for (;;) {
        beast::error_code ec;
        ws.read(buffer, ec);
        if (ec) return;
        ws.text(ws.got_text());
        ws.write(buffer.data(), ec);
        if (ec) return;
        buffer.consume(buffer.size());
    }
}

// A peer that, once connected, sends `count` copies of one text frame as
// fast as the socket takes them: the frames are laid out once and written
// in large pieces, so the peer is never the slow side.
struct Flood {
    std::string payload;
    std::size_t count;
    void operator()(websocket::stream<tcp::socket>& ws) const {
        std::string one;
        one.push_back(static_cast<char>(0x81));
        if (payload.size() < 126) {
            one.push_back(static_cast<char>(payload.size()));
        } else {
            one.push_back(static_cast<char>(126));
            one.push_back(static_cast<char>(payload.size() >> 8));
            one.push_back(static_cast<char>(payload.size() & 0xFF));
        }
        one += payload;
        std::size_t perPiece = std::max<std::size_t>(1, (256 * 1024) / one.size());
        std::string piece;
        for (std::size_t i = 0; i < perPiece; ++i) piece += one;
        beast::error_code ec;
        for (std::size_t sent = 0; sent < count && !ec;) {
            std::size_t n = std::min(perPiece, count - sent);
            asio::write(ws.next_layer(), asio::buffer(piece.data(), n * one.size()), ec);
            sent += n;
        }
        beast::flat_buffer buffer;
        ws.read(buffer, ec);  // until the client goes
    }
};

// ---- the client ----

class Client {
public:
    Client(unsigned short port, const std::string& target) : ws_(ioc_) {
        tcp::resolver resolver(ioc_);
        asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
        ws_.next_layer().set_option(tcp::no_delay(true));  // as browsers do
        ws_.read_message_max(0);
        ws_.handshake("127.0.0.1:" + std::to_string(port), target);
        ws_.text(true);
    }
    void send(const std::string& text) { ws_.write(asio::buffer(text)); }
    std::string_view next() {
        buffer_.consume(buffer_.size());
        ws_.read(buffer_);
        auto d = buffer_.cdata();
        return {static_cast<const char*>(d.data()), d.size()};
    }

private:
    asio::io_context ioc_;
    websocket::stream<tcp::socket> ws_;
    beast::flat_buffer buffer_;
};

// Calls per second with `inFlight` calls kept going for the set time.
double roundTrips(Client& client, int inFlight) {
    const std::string call = R"({"id":1,"method":"Greet","args":["World"]})";
    for (int i = 0; i < inFlight; ++i) client.send(call);
    std::size_t done = 0;
    auto start = Clock::now();
    auto until = start + kRoundTripTime;
    while (Clock::now() < until) {
        client.next();
        ++done;
        client.send(call);
    }
    double rate = static_cast<double>(done) / seconds(Clock::now() - start);
    for (int i = 0; i < inFlight; ++i) client.next();
    return rate;
}

// Frames per second from the flood's first frame to its last.
double framesDirect(unsigned short peerPort, std::size_t count) {
    Client client(peerPort, "/");
    client.next();
    auto start = Clock::now();
    for (std::size_t i = 1; i < count; ++i) client.next();
    return static_cast<double>(count - 1) / seconds(Clock::now() - start);
}

double framesThroughProgram(const Program& program, unsigned short peerPort, std::size_t count) {
    Client page(program.port(), "/bridge?token=" + program.token());
    page.send(R"({"id":1,"method":"ConnectWebSocket","args":["ws://127.0.0.1:)" + std::to_string(peerPort) +
              R"(/v2.1/nevo/ws","k","s"]})");
    std::size_t events = 0;
    Clock::time_point start;
    while (events < count) {
        auto frame = page.next();
        if (frame.find(R"("event":"ws:message")") == std::string_view::npos) continue;
        if (events++ == 0) start = Clock::now();
    }
    return static_cast<double>(count - 1) / seconds(Clock::now() - start);
}

using benchsupport::median;
using benchsupport::programPath;

}  // namespace

int main() {
    signal(SIGPIPE, SIG_IGN);
    const int runs = std::getenv("RUNS") ? std::atoi(std::getenv("RUNS")) : 3;
    const std::string binary = programPath();
    if (!std::filesystem::exists(binary)) {
        std::fprintf(stderr, "no program at %s (build torvanetool, or set TORVANE_BIN)\n", binary.c_str());
        return 1;
    }
    std::printf("program: %s, median of %d runs\n\n", binary.c_str(), runs);

    // PART=calls or PART=frames runs only that half.
    const std::string part = std::getenv("PART") ? std::getenv("PART") : "";
    Server echoServer(echo);
    if (part != "frames")
        std::printf("%-44s %14s %14s %7s\n", "bridge round trips (trivial call)", "program /s", "echo ref /s", "ratio");
    for (int inFlight : {1, 8}) {
        if (part == "frames") break;
        std::vector<double> ours, reference;
        for (int r = 0; r < runs; ++r) {
            Program program(binary);
            if (!program.ok()) {
                std::fprintf(stderr, "the program did not start\n");
                return 1;
            }
            Client echoClient(echoServer.port(), "/");
            reference.push_back(roundTrips(echoClient, inFlight));
            Client page(program.port(), "/bridge?token=" + program.token());
            ours.push_back(roundTrips(page, inFlight));
        }
        double a = median(ours), b = median(reference);
        std::printf("%-44s %14.0f %14.0f %7.2f\n", (std::to_string(inFlight) + " in flight").c_str(), a, b, a / b);
    }
    if (part != "frames") std::printf("goal: at least 0.50 with 8 in flight\n\n");
    if (part == "calls") return 0;

    std::printf("%-44s %14s %14s %7s\n", "peer frames to page events", "program /s", "direct ref /s", "ratio");
    struct Size {
        const char* name;
        std::size_t bytes;
        std::size_t count;
    } sizes[] = {{"64-byte JSON frames", 64, 400000}, {"1 KiB JSON frames", 1024, 100000}};
    for (const auto& size : sizes) {
        // {"code":0,"sid":"...","data":"xxx..."} of exactly the size.
        std::string payload = R"({"code":0,"sid":"sid0000001","data":")";
        payload += std::string(size.bytes - payload.size() - 2, 'x') + "\"}";
        std::vector<double> ours, reference;
        for (int r = 0; r < runs; ++r) {
            Server peer(Flood{payload, size.count});
            reference.push_back(framesDirect(peer.port(), size.count));
            Program program(binary);
            if (!program.ok()) return 1;
            ours.push_back(framesThroughProgram(program, peer.port(), size.count));
        }
        double a = median(ours), b = median(reference);
        std::printf("%-44s %14.0f %14.0f %7.2f\n", size.name, a, b, a / b);
    }
    std::printf("goal: at least 0.80\n");
    return 0;
}
